function folder = private_folder(root)
% A new folder in ROOT that only this user can enter, for the workers'
% markers and files, named with this process's id. In Octave, folders of
% callers that were killed before they could remove theirs (their process
% is gone) are removed first, when they belong to this user; MATLAB cannot
% tell a folder's owner, so there a killed caller's folder stays.
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
me = process_id();
if in_octave && exist('/proc/self', 'dir')
  old = dir(fullfile(root, 'vecspan_tiled-*'));
  for k = 1:numel(old)
    pid = sscanf(old(k).name, 'vecspan_tiled-%d-');
    [info, status] = stat(fullfile(root, old(k).name));
    if old(k).isdir && isscalar(pid) && pid ~= me && status == 0 && info.uid == getuid() ...
        && ~exist(sprintf('/proc/%d', pid), 'dir')
      remove_folder(fullfile(root, old(k).name));
    end
  end
end
message = '';
for attempt = 1:100
  [~, name] = fileparts(tempname());
  folder = fullfile(root, sprintf('vecspan_tiled-%d-%s', me, name));
  if in_octave
    mask = umask(77);
    [made, message] = mkdir(folder);
    umask(mask);
  else
    [made, message] = mkdir(folder);
  end
  if made && isempty(message)  % mkdir says "directory exists" and succeeds
    if in_octave || ispc() || made_private(folder)
      return
    end
    remove_folder(folder);
    message = 'its permissions could not be restricted to this user';
    break
  end
end
error('vecspan_tiled:folder', 'vecspan_tiled: no private folder could be made in %s (%s).', ...
      root, message);
end

function tf = made_private(folder)
% MATLAB has no umask: the new folder, still empty, is closed to group and
% others before anything is written into it, and looked at again. (On
% Windows the user's temporary folder is the user's alone.)
for who = 'go'
  for what = {'-r', '-w', '-x'}
    [~] = fileattrib(folder, what{1}, who);  % with an output it does not throw: looked at below
  end
end
[ok, attributes] = fileattrib(folder);
tf = ok && ~any([attributes.GroupRead, attributes.GroupWrite, attributes.GroupExecute, ...
                 attributes.OtherRead, attributes.OtherWrite, attributes.OtherExecute]);
end

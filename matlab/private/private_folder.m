function folder = private_folder(root)
% A new folder in ROOT that only this user can enter, for the workers'
% markers and files, named with this process's id. Folders of callers that were killed before
% they could remove theirs (their process is gone) are removed first, when
% they belong to this user.
me = getpid();
old = dir(fullfile(root, 'vecspan_tiled-*'));
for k = 1:numel(old)
  pid = sscanf(old(k).name, 'vecspan_tiled-%d-');
  [info, status] = stat(fullfile(root, old(k).name));
  if old(k).isdir && isscalar(pid) && pid ~= me && status == 0 && info.uid == getuid() ...
      && ~exist(sprintf('/proc/%d', pid), 'dir') && exist('/proc/self', 'dir')
    confirm = confirm_recursive_rmdir(false);
    [~] = rmdir(fullfile(root, old(k).name), 's');
    confirm_recursive_rmdir(confirm);
  end
end
for attempt = 1:100
  [~, name] = fileparts(tempname());
  folder = fullfile(root, sprintf('vecspan_tiled-%d-%s', me, name));
  mask = umask(77);
  [made, message] = mkdir(folder);
  umask(mask);
  if made && isempty(message)  % mkdir says "directory exists" and succeeds
    return
  end
end
error('vecspan_tiled:folder', 'vecspan_tiled: no private folder could be made in %s (%s).', ...
      root, message);
end

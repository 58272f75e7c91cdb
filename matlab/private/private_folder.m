function folder = private_folder(root)
% A new folder in ROOT that only this user can enter, for the workers'
% markers and files. Its name says which process made it, in a way that a
% later caller can check: vecspan_tiled-PID-NAMESPACE-BOOT-*, with this
% process's id, its pid namespace (0 where it cannot be told) and the
% boot's id (0 likewise). In Octave, folders that callers left when they
% were killed are removed first (see sweep); MATLAB cannot look at a link
% or at a folder's owner without following the link, so there a killed
% caller's folder stays.
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
me = process_id();
[namespace, boot] = whereabouts(me);
if in_octave && exist('/proc/self', 'dir')
  sweep(root, me, namespace, boot);
end
message = '';
for attempt = 1:100
  [~, name] = fileparts(tempname());
  folder = fullfile(root, sprintf('vecspan_tiled-%d-%s-%s-%s', me, namespace, boot, name));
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

function [namespace, boot] = whereabouts(me)
% This process's pid namespace, as the number of /proc/self/ns/pid, when
% /proc is that namespace's own (it shows this process under its own id);
% the boot's id, as hex digits. '0' for what cannot be told.
namespace = '0';
boot = '0';
if exist('OCTAVE_VERSION', 'builtin') ~= 0 && strcmp(readlink('/proc/self'), sprintf('%d', me))
  number = regexp(readlink('/proc/self/ns/pid'), '^pid:\[(\d+)\]$', 'tokens', 'once');
  if ~isempty(number)
    namespace = number{1};
  end
end
try
  id = lower(regexprep(fileread('/proc/sys/kernel/random/boot_id'), '[^0-9a-fA-F]', ''));
  if ~isempty(id)
    boot = id;
  end
catch %#ok<CTCH>
end
end

function sweep(root, me, namespace, boot)
% Removes the folders in ROOT of callers that are gone. Each name is only a
% claim, as anyone may put anything in ROOT: remove_folder looks at what is
% there without following links, and leaves what is not a closed folder of
% this user's. A caller is known to be gone when its boot is over, or, in
% this boot and pid namespace, when no process has its id (one that a new
% process has taken meanwhile keeps its folder until that process ends). A
% caller in another namespace (a container sharing /dev/shm or the
% temporary folder) cannot be looked up from here: its folder goes once
% nothing has been added to it or removed from it for a day, and so does a
% folder named without a namespace.
[names, failed] = readdir(root);
if failed ~= 0
  return
end
for k = 1:numel(names)
  name = names{k};
  if ~strncmp(name, 'vecspan_tiled-', 14)
    continue
  end
  parts = regexp(name, '^vecspan_tiled-(\d+)-(\d+)-([0-9a-f]+)-', 'tokens', 'once');
  if isempty(parts)
    parts = regexp(name, '^vecspan_tiled-(\d+)-', 'tokens', 'once');
    if isempty(parts)
      continue
    end
    parts(2:3) = {'0', '0'};
  end
  pid = str2double(parts{1});
  known = ~strcmp(parts{3}, '0') && ~strcmp(boot, '0');
  if known && ~strcmp(parts{3}, boot)
    gone = true;  % made before this boot
  elseif known && ~strcmp(parts{2}, '0') && strcmp(parts{2}, namespace)
    gone = pid ~= me && ~exist(sprintf('/proc/%d', pid), 'dir');
  else
    [info, failed] = lstat(fullfile(root, name));
    gone = failed == 0 && time() - info.mtime > 86400;
  end
  if gone
    remove_folder(fullfile(root, name), true);
  end
end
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

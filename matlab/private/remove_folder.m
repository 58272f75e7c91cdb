function remove_folder(folder, stale)
% Removes FOLDER and everything in it, without Octave's question whether to
% (MATLAB asks none). Files in it that this process still holds open (an
% interrupt between an fopen and its fclose) are closed first: Windows
% removes no open file. In Octave no link is followed: every entry is
% looked at with lstat, a link is removed as a link, and only a real folder
% is entered (Octave's own recursive rmdir empties the folder that a link
% in FOLDER's place points to).
%
% STALE (Octave): FOLDER is another caller's, left by a process that is
% gone, in a place that anyone may write to. It is removed only when it is
% a real folder of this user's that holds nothing but this user's regular
% files and empty folders (a forked run's band claims); anything else
% leaves it all alone.
if nargin < 2
  stale = false;
end
inside = [folder filesep];
open_files = fopen('all');
for fid = open_files(:)'
  if strncmp(fopen(fid), inside, numel(inside))
    fclose(fid);
  end
end
if exist('OCTAVE_VERSION', 'builtin') == 0
  % MATLAB only ever removes the folder its own call made.
  [~] = rmdir(folder, 's');
  return
end
[info, failed] = lstat(folder);
if failed ~= 0 || ~S_ISDIR(info.mode) || (stale && info.uid ~= getuid())
  return
end
[names, failed] = readdir(folder);
if failed ~= 0
  return
end
names = names(~strcmp(names, '.') & ~strcmp(names, '..'));
files = {};
folders = {};
for k = 1:numel(names)
  entry = [inside names{k}];
  [info, failed] = lstat(entry);
  if failed ~= 0
    continue  % gone meanwhile
  end
  if S_ISDIR(info.mode)
    if stale && (info.uid ~= getuid() || numel(readdir(entry)) ~= 2)  % . and .. alone
      return
    end
    folders{end + 1} = entry; %#ok<AGROW>
  elseif stale && (info.uid ~= getuid() || ~S_ISREG(info.mode))
    return
  else
    files{end + 1} = entry; %#ok<AGROW>
  end
end
for k = 1:numel(files)
  [~] = unlink(files{k});  % a link goes as a link
end
for k = 1:numel(folders)
  if stale
    [~] = rmdir(folders{k});  % empty: nothing in it to follow
  else
    remove_folder(folders{k});
  end
end
[~] = rmdir(folder);
end

function remove_folder(folder)
% Removes FOLDER and everything in it, without Octave's question whether to
% (MATLAB asks none). Files in it that this process still holds open (an
% interrupt between an fopen and its fclose) are closed first: Windows
% removes no open file.
inside = [folder filesep];
open_files = fopen('all');
for fid = open_files(:)'
  if strncmp(fopen(fid), inside, numel(inside))
    fclose(fid);
  end
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  confirm = confirm_recursive_rmdir(false);
  [~] = rmdir(folder, 's');
  confirm_recursive_rmdir(confirm);
else
  [~] = rmdir(folder, 's');
end
end

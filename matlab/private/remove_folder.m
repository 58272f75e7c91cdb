function remove_folder(folder)
% Removes FOLDER and everything in it, without Octave's question whether to
% (MATLAB asks none).
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  confirm = confirm_recursive_rmdir(false);
  [~] = rmdir(folder, 's');
  confirm_recursive_rmdir(confirm);
else
  [~] = rmdir(folder, 's');
end
end

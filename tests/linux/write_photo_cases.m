function write_photo_cases(photo, cases_file)
% Runs the Octave build of vecspan on PHOTO (as doubles 0..255) for a few
% masks and pruning counts and writes the image and every result to
% CASES_FILE, for mexa64_photo_test to compare the MATLAB files with:
%   int32 rows, cols, channels, case count; the image's doubles; then per
%   case: double mask, double s, magnitude, direction (rows * cols each).
  image = double(imread(photo));
  settings = [3 0; 5 1; 7 2];
  fid = fopen(cases_file, 'w');
  if fid < 0
    error('cannot write %s', cases_file);
  end
  closer = onCleanup(@() fclose(fid));
  [rows, cols, channels] = size(image);
  fwrite(fid, [rows cols channels size(settings, 1)], 'int32');
  fwrite(fid, image(:), 'double');
  for k = 1:size(settings, 1)
    [m, d] = vecspan(image, settings(k, 1), settings(k, 2));
    fwrite(fid, settings(k, :), 'double');
    fwrite(fid, m(:), 'double');
    fwrite(fid, d(:), 'double');
  end
  printf('%s: %d x %d x %d, %d cases from %s\n', cases_file, rows, cols, channels, ...
         size(settings, 1), which('vecspan'));
end

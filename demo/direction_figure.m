% Third step of ./run-demo --readme-images:
%   octave demo/direction_figure.m MEX_DIR IMAGES_DIR
%
% What the direction output is on a smooth ramp: a grey cone (255 at the
% centre, falling linearly to 0 at radius 50) whose true gradient normal is
% radial everywhere. Writes docs/images/direction-cone.png (the cone, its
% true normal, then the direction for mask 3, s 0 and mask 3, s 1, in the
% demo's colours) and prints the figures that docs/direction.md quotes: the most
% frequent angles and the median error against the true normal, and the
% directions on a hard diagonal step.
args = argv();
try
  if numel(args) ~= 2
    error('usage: direction_figure.m MEX_DIR IMAGES_DIR');
  end
  [mex_dir, images_dir] = deal(args{:});
  addpath(mex_dir);
  addpath(fileparts(mfilename('fullpath')));

  side = 121;
  centre = 61;
  [cols, rows] = meshgrid(1:side, 1:side);
  dr = rows - centre;
  dc = cols - centre;
  radius = sqrt(dr .^ 2 + dc .^ 2);
  cone = repmat(255 * max(0, 1 - radius / 50), [1 1 3]);
  % The normal of the cone's level lines, as a line angle the way vecspan
  % gives it: rows counted downward, in (-pi/2, pi/2].
  truth = atan(dr ./ dc);
  truth(truth == -pi / 2) = pi / 2;

  panels = {repmat(uint8(round(cone(:, :, 1))), [1 1 3]), ...
            direction_wheel(truth, ones(side), radius > 0 & radius < 50)};
  for s = [0 1]
    [magnitude, direction] = vecspan(cone, 3, s);
    edge = magnitude > 0 & radius > 0;
    panels{end + 1} = direction_wheel(direction, ones(side), edge); %#ok<AGROW>
    degrees = round(direction(edge) * 1800 / pi) / 10;
    [angles, ~, index] = unique(degrees);
    counts = accumarray(index, 1);
    [counts, order] = sort(counts, 'descend');
    angles = angles(order);
    miss = abs(direction(edge) - truth(edge));
    miss = min(miss, pi - miss) * 180 / pi;
    fprintf('cone, mask 3, s %d: %d pixels with magnitude > 0, %d angles;', s, nnz(edge), ...
            numel(angles));
    fprintf(' %g deg on %d,', [angles(1:2)'; counts(1:2)']);
    fprintf(' together %.0f%%; median error %.1f deg\n', 100 * sum(counts(1:2)) / nnz(edge), ...
            median(miss));
  end

  % A hard diagonal step, white where the column exceeds the row: its true
  % normal is -45 degrees, but every pair across it ties with a horizontal
  % or a vertical one, and the lowest window positions win.
  step = repmat(255 * (cols(1:20, 1:20) > rows(1:20, 1:20)), [1 1 3]);
  [magnitude, direction] = vecspan(step);
  edge = magnitude > 0;
  degrees = round(direction(edge) * 180 / pi);
  fprintf('diagonal step: %d pixels with magnitude 1, %d at 0 deg, %d at 90 deg, %d elsewhere\n', ...
          nnz(edge), nnz(degrees == 0), nnz(degrees == 90), nnz(degrees ~= 0 & degrees ~= 90));

  gap = 255 * ones(side, 4, 3, 'uint8');
  picture = [panels{1}, gap, panels{2}, gap, panels{3}, gap, panels{4}];
  if ~exist(images_dir, 'dir') && ~mkdir(images_dir)
    error('Cannot create %s.', images_dir);
  end
  imwrite(picture, fullfile(images_dir, 'direction-cone.png'));
catch failure
  fprintf(stderr, 'run-demo: %s\n', failure.message);
  exit(1);
end

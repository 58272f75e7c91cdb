function results = vecspan_demo(image_file, out_dir, runs)
%VECSPAN_DEMO  Run vecspan on an image file and write its results as PNG files.
%
%   RESULTS = VECSPAN_DEMO(IMAGE_FILE, OUT_DIR) reads IMAGE_FILE, calls
%   [magnitude, direction] = vecspan(image, mask, s) for mask 3 with s 0 and
%   s 1, and for mask 5 with s 2, times each call, prints a table and writes
%   into OUT_DIR (created if missing), for NAME, the file name of IMAGE_FILE
%   without its extension:
%
%     NAME-maskM-sS-magnitude.png  the magnitude, scaled linearly from its
%                                  smallest to its largest computed value
%                                  onto 0..255; -1 (no pair) and the border
%                                  of (M-1)/2 pixels are 0
%     NAME-maskM-sS-direction.png  the direction as a colour wheel: hue from
%                                  the angle, brightness from the magnitude
%                                  as above; pixels without a pair are black
%     NAME-overview.png            the input beside all results, and a key
%                                  disc for the colours of the directions
%     NAME-summary.txt             the printed table
%
%   VECSPAN_DEMO(IMAGE_FILE, OUT_DIR, RUNS) takes the settings from RUNS,
%   one row [mask s] per call.
%
%   The image goes to vecspan as doubles on the 0..255 scale, the scale of
%   vecspan's distance: 8-bit images as they are, 16-bit ones divided by 257,
%   black-and-white ones as 0 and 255, indexed ones through their colour map.
%   A grey image is passed as one channel. An alpha channel is not part of
%   the colour and is left out; all other channels are passed as they are.
%
%   RESULTS is a struct array with one element per run: mask, s, seconds,
%   min, max (over the computed pixels that have a pair, NaN when there are
%   none), computed (how many pixels have their whole window inside the
%   image), no_pair (how many of those got -1), and the two file names.
%
%   Needs vecspan on the path. ./run-demo in the repository builds it and
%   calls this function.

  if nargin < 3 || isempty(runs)
    runs = [3 0; 3 1; 5 2];
  end
  if size(runs, 2) ~= 2
    error('vecspan_demo:runs', 'RUNS must have one row [mask s] per call.');
  end
  [image, shown] = read_image(image_file);
  [~, name] = fileparts(image_file);
  ensure_folder(out_dir);

  rows = size(image, 1);
  cols = size(image, 2);
  channels = size(image, 3);
  header = sprintf('%s: %d rows x %d columns x %d channel%s', image_file, rows, ...
                   cols, channels, plural(channels));
  fprintf('%s\n', header);

  % The first call of a MEX file also loads it; that is not the gradient's time.
  vecspan(zeros(3, 3));

  results = struct('mask', {}, 's', {}, 'seconds', {}, 'min', {}, 'max', {}, ...
                   'computed', {}, 'no_pair', {}, 'magnitude_file', {}, 'direction_file', {});
  magnitude_views = {};
  direction_views = {};
  for k = 1:size(runs, 1)
    mask = runs(k, 1);
    s = runs(k, 2);
    fprintf('  vecspan(image, %s, %s) ...\n', num2str(mask), num2str(s));
    if exist('fflush', 'builtin')
      fflush(stdout);
    end
    started = tic;
    [magnitude, direction] = vecspan(image, mask, s);
    seconds = toc(started);

    computed = computed_pixels(rows, cols, mask);
    has_pair = computed & magnitude >= 0;
    values = magnitude(has_pair);
    if isempty(values)
      low = NaN;
      high = NaN;
    else
      low = min(values);
      high = max(values);
    end
    level = scaled_magnitude(magnitude, has_pair, low, high);
    magnitude_view = uint8(round(255 * level));
    direction_view = direction_wheel(direction, level, has_pair);

    stem = fullfile(out_dir, sprintf('%s-mask%s-s%s', name, num2str(mask), num2str(s)));
    r.mask = mask;
    r.s = s;
    r.seconds = seconds;
    r.min = low;
    r.max = high;
    r.computed = nnz(computed);
    r.no_pair = nnz(computed & magnitude < 0);
    r.magnitude_file = [stem '-magnitude.png'];
    r.direction_file = [stem '-direction.png'];
    imwrite(magnitude_view, r.magnitude_file);
    imwrite(direction_view, r.direction_file);
    results(end + 1) = r; %#ok<AGROW>
    magnitude_views{end + 1} = repmat(magnitude_view, [1 1 3]); %#ok<AGROW>
    direction_views{end + 1} = direction_view; %#ok<AGROW>
  end

  overview_file = fullfile(out_dir, [name '-overview.png']);
  imwrite(overview(shown, direction_key(rows, cols), magnitude_views, direction_views), ...
          overview_file);

  table = summary_table(header, results);
  fprintf('\n%s', table(numel(header) + 2:end));
  fid = fopen(fullfile(out_dir, [name '-summary.txt']), 'w');
  if fid < 0
    error('vecspan_demo:write', 'Cannot write the summary into %s.', out_dir);
  end
  fprintf(fid, '%s', table);
  fclose(fid);
end

function [image, shown] = read_image(file)
% The image as doubles on the 0..255 scale, and an 8-bit RGB copy to show.
  if ~ischar(file) || isempty(file)
    error('vecspan_demo:file', 'The image file name must be a non-empty text.');
  end
  if exist(file, 'dir')
    error('vecspan_demo:file', '%s is a folder, not an image file.', file);
  end
  [fid, message] = fopen(file, 'r');
  if fid < 0
    if ~exist(file, 'file')
      error('vecspan_demo:file', 'No such file: %s', file);
    end
    error('vecspan_demo:file', 'Cannot open %s: %s', file, message);
  end
  fclose(fid);
  try
    info = imfinfo(file);
    [data, map] = imread(file);
  catch failure
    error('vecspan_demo:file', '%s is not an image file that can be read (%s)', ...
          file, strtrim(failure.message));
  end
  % GraphicsMagick turns any text file into a picture of its text.
  if any(strcmpi(info(1).Format, {'TXT', 'TEXT'}))
    error('vecspan_demo:file', '%s is a text file, not an image file.', file);
  end

  if ~isempty(map)
    image = 255 * ind2rgb(data, map);
  elseif isa(data, 'uint8')
    image = double(data);
  elseif isa(data, 'uint16')
    image = double(data) / 257;
  elseif islogical(data)
    image = 255 * double(data);
  else
    error('vecspan_demo:file', '%s holds %s pixels; this demo reads 8-bit, 16-bit, indexed and black-and-white images.', ...
          file, class(data));
  end
  if isempty(image)
    error('vecspan_demo:file', '%s holds no pixels.', file);
  end

  switch size(image, 3)
    case 1
      shown = repmat(image, [1 1 3]);
    case 2
      shown = cat(3, image, zeros(size(image, 1), size(image, 2)));
    otherwise
      shown = image(:, :, 1:3);
  end
  shown = uint8(round(shown));
end

function computed = computed_pixels(rows, cols, mask)
% The pixels whose whole window lies inside the image: vecspan's truncation
% of the mask, then a border of (mask - 1) / 2 on each side.
  half_width = floor((fix(mask) - 1) / 2);
  computed = false(rows, cols);
  computed(half_width + 1:rows - half_width, half_width + 1:cols - half_width) = true;
end

function level = scaled_magnitude(magnitude, has_pair, low, high)
% 0..1 from the smallest to the largest magnitude of the pixels with a pair.
  level = zeros(size(magnitude));
  if high > low
    level(has_pair) = (magnitude(has_pair) - low) / (high - low);
  end
end

function view = direction_key(rows, cols)
% A disc: at each point, the colour of a pixel pair lying along the line from
% the centre to that point (rows counted downward, as vecspan counts them),
% brightening from the centre outward as the magnitude does.
  side = min(rows, cols);
  radius = (side - 1) / 2;
  [x, y] = meshgrid((0:side - 1) - radius, (0:side - 1) - radius);
  angle = atan(y ./ x);
  angle(angle == -pi / 2) = pi / 2;
  distance = sqrt(x .^ 2 + y .^ 2) / max(radius, 1);
  inside = distance <= 1;
  angle(~inside | isnan(angle)) = 0;
  level = distance .* inside;
  disc = direction_wheel(angle, level, inside);
  view = zeros(rows, cols, 3, 'uint8');
  top = floor((rows - side) / 2);
  left = floor((cols - side) / 2);
  view(top + 1:top + side, left + 1:left + side, :) = disc;
end

function picture = overview(shown, key, magnitude_views, direction_views)
% Top row: the input and the magnitudes; bottom row: the key and the
% directions, in the order of the runs, separated by white gaps.
  gap = 6;
  top = [{shown} magnitude_views];
  bottom = [{key} direction_views];
  picture = [join_row(top, gap); 255 * ones(gap, size(join_row(top, gap), 2), 3, 'uint8'); ...
             join_row(bottom, gap)];
end

function row = join_row(pictures, gap)
  rows = size(pictures{1}, 1);
  row = pictures{1};
  for k = 2:numel(pictures)
    row = [row, 255 * ones(rows, gap, 3, 'uint8'), pictures{k}]; %#ok<AGROW>
  end
end

function text = summary_table(header, results)
  text = sprintf('%s\n', header);
  text = [text sprintf('%6s %6s %10s %15s %15s %10s\n', 'mask', 's', 'seconds', ...
                       'magnitude min', 'magnitude max', 'no pair')];
  notes = '';
  for r = results
    text = [text sprintf('%6s %6s %10.3f %15s %15s %10d\n', num2str(r.mask), ...
                         num2str(r.s), r.seconds, range_end(r.min), range_end(r.max), ...
                         r.no_pair)]; %#ok<AGROW>
    if r.computed == 0
      notes = [notes sprintf(['mask %s: the image is smaller than the window, so no ' ...
                              'pixel is computed and both outputs are all 0.\n'], ...
                             num2str(r.mask))]; %#ok<AGROW>
    end
  end
  text = [text sprintf(['(magnitude range over the computed pixels that have a pair; ' ...
                        '"no pair" counts those that got -1)\n']) notes];
end

function text = range_end(value)
  if isnan(value)
    text = '-';
  else
    text = sprintf('%.6f', value);
  end
end

function ensure_folder(folder)
  if ~exist(folder, 'dir')
    [ok, message] = mkdir(folder);
    if ~ok
      error('vecspan_demo:write', 'Cannot create %s: %s', folder, message);
    end
  end
end

function suffix = plural(count)
  if count == 1
    suffix = '';
  else
    suffix = 's';
  end
end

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
%                                  disc for the colours of the directions;
%                                  an image larger than 512 pixels either way
%                                  is shrunk by a whole factor to fit in 512
%                                  (each pixel of a result the brightest of
%                                  its cell, of the input the mean)
%     NAME-summary.txt             the printed table
%
%   VECSPAN_DEMO(IMAGE_FILE, OUT_DIR, RUNS) takes the settings from RUNS,
%   one row [mask s] per call.
%
%   The image goes to vecspan as doubles on the 0..255 scale, the scale of
%   vecspan's distance: 8-bit images as they are, 16-bit ones divided by 257,
%   black-and-white ones as 0 and 255, indexed ones through their colour map.
%   A 16-bit image whose largest value is below 4096 (12-bit camera or
%   microscope data, or 8-bit data, in a 16-bit file) gets a warning that
%   says how to scale it by its real depth. A grey image is passed as one
%   channel. An alpha channel is not part of the colour and is left out; all
%   other channels are passed as they are.
%
%   Memory: besides the image (8 bytes per value) a run holds its two
%   results (16 bytes per pixel, which Octave copies once as vecspan
%   returns) and their pictures (4 bytes per pixel), one run at a time. In
%   Octave an image of 4 megapixels or more goes to vecspan_tiled, with
%   progress, on the workers its 'Parallel', 'auto' takes (on Linux forked
%   from this process; else the parallel package's, when it is installed):
%   the same bits, on several processes. The demo prints the peak memory of
%   its own process at the end; the workers end with each call and are not
%   counted (forked ones share this process's pages, so their own peaks
%   would count the image again).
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
  image = read_image(image_file);
  [~, name] = fileparts(image_file);
  ensure_folder(out_dir);

  rows = size(image, 1);
  cols = size(image, 2);
  channels = size(image, 3);
  header = sprintf('%s: %d rows x %d columns x %d channel%s', image_file, rows, ...
                   cols, channels, plural(channels));
  fprintf('%s\n', header);
  factor = overview_factor(rows, cols);
  if channels > 3
    shown = shown_colours(shrink(image(:, :, 1:3), [], factor));
  else
    shown = shown_colours(shrink(image, [], factor));
  end
  [gradient, engine] = gradient_call(rows, cols);

  % The first call of a MEX file also loads it; that is not the gradient's time.
  vecspan(zeros(3, 3));

  results = struct('mask', {}, 's', {}, 'seconds', {}, 'min', {}, 'max', {}, ...
                   'computed', {}, 'no_pair', {}, 'magnitude_file', {}, 'direction_file', {});
  magnitude_views = {};
  direction_views = {};
  for k = 1:size(runs, 1)
    mask = runs(k, 1);
    s = runs(k, 2);
    fprintf('  %s(image, %s, %s) ...\n', engine, num2str(mask), num2str(s));
    if exist('fflush', 'builtin')
      fflush(stdout);
    end
    started = tic;
    [magnitude, direction] = gradient(image, mask, s);
    seconds = toc(started);

    r.mask = mask;
    r.s = s;
    r.seconds = seconds;
    [r.min, r.max, r.computed, r.no_pair] = magnitude_range(magnitude, mask);
    [magnitude_view, direction_view] = result_views(magnitude, direction, mask, r.min, r.max);
    clear magnitude direction
    stem = fullfile(out_dir, sprintf('%s-mask%s-s%s', name, num2str(mask), num2str(s)));
    r.magnitude_file = [stem '-magnitude.png'];
    r.direction_file = [stem '-direction.png'];
    imwrite(magnitude_view, r.magnitude_file);
    imwrite(direction_view, r.direction_file);
    results(end + 1) = r; %#ok<AGROW>
    magnitude_views{end + 1} = repmat(shrink(magnitude_view, magnitude_view, factor), [1 1 3]); %#ok<AGROW>
    direction_views{end + 1} = shrink(direction_view, magnitude_view, factor); %#ok<AGROW>
    clear magnitude_view direction_view
  end

  overview_file = fullfile(out_dir, [name '-overview.png']);
  imwrite(overview(shown, direction_key(size(shown, 1), size(shown, 2)), magnitude_views, ...
                   direction_views), overview_file);

  table = [summary_table(header, results) overview_note(factor) ...
           engine_note(engine) peak_memory_note(engine)];
  fprintf('\n%s', table(numel(header) + 2:end));
  fid = fopen(fullfile(out_dir, [name '-summary.txt']), 'w');
  if fid < 0
    error('vecspan_demo:write', 'Cannot write the summary into %s.', out_dir);
  end
  fprintf(fid, '%s', table);
  fclose(fid);
end

function image = read_image(file)
% The image as doubles on the 0..255 scale.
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
    warn_if_shallow(file, data);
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
end

function warn_if_shallow(file, data)
% 16-bit files often hold 10-, 12- or 14-bit camera or microscope data, or
% 8-bit data: divided by 257 it fills only the bottom of 0..255.
  largest = double(max(data(:)));
  if largest >= 4096
    return
  end
  bits = max(1, ceil(log2(largest + 1)));
  warning('vecspan_demo:depth', ['The largest value in %s is %d of 65535: it looks like ' ...
          '%d-bit data in a 16-bit file. Divided by 257, as for full 16-bit data, it fills ' ...
          'only 0..%.1f of 0..255, so the magnitudes come out small. Scale it by its real ' ...
          'depth instead: image = double (img) * 255 / %d.'], file, largest, bits, ...
          largest / 257, 2 ^ bits - 1);
end

function shown = shown_colours(image)
% The first three channels as 8-bit RGB, a grey image as three equal ones.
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

function [gradient, engine] = gradient_call(rows, cols)
% vecspan, or in Octave for an image of 4 megapixels or more vecspan_tiled
% with progress, on whatever workers it finds: forked ones on Linux, else
% the parallel package's where it is installed, else bands in this process.
% The same bits either way.
  gradient = @vecspan;
  engine = 'vecspan';
  if rows * cols < 4e6 || ~exist('vecspan_tiled', 'file') || ~exist('OCTAVE_VERSION', 'builtin')
    return
  end
  try
    pkg('load', 'parallel');  % where Octave cannot fork
  catch
  end
  gradient = @(image, mask, s) vecspan_tiled(image, mask, s, 'Progress', true);
  engine = 'vecspan_tiled';
end

function step = column_step(rows)
% Columns per block, so that each block's temporaries stay near 8 MB.
  step = max(1, floor(2 ^ 20 / max(rows, 1)));
end

function [low, high, computed, no_pair] = magnitude_range(magnitude, mask)
% Smallest and largest magnitude of the pixels that have a pair, how many
% pixels have their whole window inside the image and how many of those got
% -1. Block by block, so that no temporary holds the whole image.
  [inner_rows, inner_cols] = computed_pixels(size(magnitude, 1), size(magnitude, 2), mask);
  computed = numel(inner_rows) * numel(inner_cols);
  low = Inf;
  high = -Inf;
  no_pair = 0;
  step = column_step(numel(inner_rows));
  for first = 1:step:numel(inner_cols)
    block = magnitude(inner_rows, inner_cols(first:min(end, first + step - 1)));
    values = block(block >= 0);
    if ~isempty(values)
      low = min(low, min(values));
      high = max(high, max(values));
    end
    no_pair = no_pair + nnz(block < 0);
  end
  if isinf(low)
    low = NaN;
    high = NaN;
  end
end

function [magnitude_view, direction_view] = result_views(magnitude, direction, mask, low, high)
% The two pictures of a run: the magnitude scaled 0..1 from the smallest to
% the largest value of the pixels with a pair, onto 0..255; the direction
% through the colour wheel, as bright as the magnitude. Block by block.
  rows = size(magnitude, 1);
  cols = size(magnitude, 2);
  magnitude_view = zeros(rows, cols, 'uint8');
  direction_view = zeros(rows, cols, 3, 'uint8');
  [inner_rows, inner_cols] = computed_pixels(rows, cols, mask);
  step = column_step(numel(inner_rows));
  for first = 1:step:numel(inner_cols)
    block_cols = inner_cols(first:min(end, first + step - 1));
    block = magnitude(inner_rows, block_cols);
    has_pair = block >= 0;
    level = zeros(size(block));
    if high > low
      level(has_pair) = (block(has_pair) - low) / (high - low);
    end
    magnitude_view(inner_rows, block_cols) = uint8(round(255 * level));
    direction_view(inner_rows, block_cols, :) = ...
        direction_wheel(direction(inner_rows, block_cols), level, has_pair);
  end
end

function [inner_rows, inner_cols] = computed_pixels(rows, cols, mask)
% The rows and columns of the pixels whose whole window lies inside the
% image: vecspan's truncation of the mask, then a border of (mask - 1) / 2.
  half_width = floor((fix(mask) - 1) / 2);
  inner_rows = half_width + 1:rows - half_width;
  inner_cols = half_width + 1:cols - half_width;
end

function factor = overview_factor(rows, cols)
% The whole factor by which the overview shrinks an image: its panels fit
% in 512 x 512 pixels, and the demo's example (451 x 300) is shown as it is.
  factor = max(1, ceil(max(rows, cols) / 512));
end

function small = shrink(picture, key, factor)
% PICTURE shrunk by FACTOR, each pixel one FACTOR x FACTOR cell (a last
% partial row or column of cells is left out): with KEY empty the mean of
% the cell, as double; otherwise the pixel of the cell where KEY (rows x
% cols) is largest, the first of equal ones, in PICTURE's class. Block by
% block.
  if factor == 1
    small = picture;
    return
  end
  cell_rows = floor(size(picture, 1) / factor);
  cell_cols = floor(size(picture, 2) / factor);
  channels = size(picture, 3);
  if isempty(key)
    small = zeros(cell_rows, cell_cols, channels);
  else
    small = zeros(cell_rows, cell_cols, channels, class(picture));
  end
  rows = 1:cell_rows * factor;
  step = max(1, floor(column_step(numel(rows)) / factor));
  order = @(block, n) reshape(permute(reshape(block, factor, cell_rows, factor, n), ...
                                      [1 3 2 4]), factor ^ 2, cell_rows * n);
  for first = 1:step:cell_cols
    block_cells = first:min(cell_cols, first + step - 1);
    n = numel(block_cells);
    columns = (block_cells(1) - 1) * factor + 1:block_cells(end) * factor;
    if isempty(key)
      for c = 1:channels
        block = reshape(double(picture(rows, columns, c)), factor, cell_rows, factor, n);
        small(:, block_cells, c) = reshape(sum(sum(block, 1), 3), cell_rows, n) / factor ^ 2;
      end
    else
      [~, at] = max(order(double(key(rows, columns)), n), [], 1);
      at = at + (0:cell_rows * n - 1) * factor ^ 2;
      for c = 1:channels
        block = order(picture(rows, columns, c), n);
        small(:, block_cells, c) = reshape(block(at), cell_rows, n);
      end
    end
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

function text = overview_note(factor)
  text = '';
  if factor > 1
    text = sprintf('(the overview shows the image and the results shrunk %d times)\n', factor);
  end
end

function text = engine_note(engine)
  text = '';
  if strcmp(engine, 'vecspan_tiled')
    text = sprintf(['(vecspan_tiled: the image in bands on as many worker processes as pay, ' ...
                    '''Parallel'', ''auto''; the same bits as one vecspan call)\n']);
    text = [text huge_page_hint()];
  end
end

function text = huge_page_hint()
% On Linux, forked workers start and fill their arrays faster when Octave
% puts large arrays on huge pages, a setting of the whole session that only
% the environment Octave starts in can make (see help vecspan_tiled).
  text = '';
  if ~isunix() || ismac() || ~isempty(regexp(getenv('GLIBC_TUNABLES'), 'glibc\.malloc\.hugetlb=[12]', 'once'))
    return
  end
  text = sprintf(['(faster on large images: start Octave with ' ...
                  'GLIBC_TUNABLES=glibc.malloc.hugetlb=1 in its environment; see help vecspan_tiled)\n']);
end

function text = peak_memory_note(engine)
% The peak resident memory of this process, where Linux's /proc tells it.
% vecspan_tiled's workers have ended by now: forked ones shared this
% process's pages (their own peaks would count the image again), and the
% parallel package's are stopped when each call ends.
  text = '';
  own = status_kb('VmHWM');
  if isnan(own)
    return
  end
  text = sprintf('peak memory: %.0f MB in this process', own / 1024);
  if strcmp(engine, 'vecspan_tiled')
    text = [text ' (vecspan_tiled''s workers not counted)'];
  end
  text = [text sprintf('\n')];
end

function kb = status_kb(field)
  kb = NaN;
  try
    found = regexp(fileread('/proc/self/status'), [field ':\s*(\d+)'], ...
                   'tokens', 'once');
    if ~isempty(found)
      kb = str2double(found{1});
    end
  catch
  end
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

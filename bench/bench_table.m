% bench_table (JSON_FILE, ...)
%
% Prints, as Markdown, the generated part of docs/performance.md
% from the JSON output of engine_bench (--benchmark_out=FILE
% --benchmark_out_format=json): when, where and how it was measured, then
% nanoseconds per computed pixel of the engine beside the previous engine and
% the full build at every pixel, with their ratios, the distances computed per
% pixel, the large-image cost and a huge s. Each figure is the fastest run of
% its case over all repetitions in all files given: on a shared machine the
% slower ones carry other loads. bench/update-readme-performance pipes it
% into that page.
%
%   octave --no-gui --norc --quiet --path bench --eval "bench_table ('bench.json')"
function bench_table (varargin)
  runs = {};
  context = struct ();
  for f = 1:numel (varargin)
    data = jsondecode (fileread (varargin{f}));
    if (f == 1)
      context = data.context;
    end
    more = data.benchmarks;
    if (! iscell (more))
      more = num2cell (more);
    end
    runs = [runs; more(:)];
  end
  best = containers.Map ();
  distances = containers.Map ();
  for k = 1:numel (runs)
    run = runs{k};
    if (isfield (run, 'run_type') && ! strcmp (run.run_type, 'iteration'))
      continue;
    end
    if (isfield (run, 's_per_px'))
      value = run.s_per_px;
    elseif (isfield (run, 's_per_dist'))
      value = run.s_per_dist;
    else
      continue;
    end
    name = regexprep (run.run_name, '/iterations:1$', '');
    if (isfield (run, 'dist_per_px'))
      distances(name) = run.dist_per_px;
    end
    if (! isKey (best, name) || value < best(name))
      best(name) = value;
    end
  end
  ns = @(name) lookup (best, name) * 1e9;
  per_px = @(name) lookup (distances, name);
  masks = [3 5 7 9];

  print_context (context);
  % The factors of the previous engine and of the baseline commit's engine:
  % their time over the engine's.
  factors = @(tail) sprintf ('%s (%s×, %s×)', format_ns (ns (['scan/' tail])), ...
                             format_ratio (ns (['previous/' tail]) / ns (['scan/' tail])), ...
                             format_ratio (ns (['baseline/' tail]) / ns (['scan/' tail])));
  baseline = get_field (context, 'baseline');

  for channels = [1 3]
    printf ('Random values 0..255, 512 × 512 × %d: ns per computed pixel of the engine (previous engine / engine, %s / engine):\n\n', channels, baseline);
    printf ('| s |%s\n', sprintf (' mask %d |', masks));
    printf ('|---:|%s\n', repmat ('---:|', 1, numel (masks)));
    for s = [0 1 3]
      cells = {};
      for m = masks
        cells{end + 1} = factors (sprintf ('random/size:512/channels:%d/mask:%d/s:%d', channels, m, s));
      end
      printf ('| %d | %s |\n', s, strjoin (cells, ' | '));
    end
    cells = {};
    for m = masks
      tail = sprintf ('random/size:512/channels:%d/mask:%d/s:0', channels, m);
      cells{end + 1} = format_ratio (ns (['full_build/' tail]) / ns (['scan/' tail]));
    end
    printf ('| full build / engine, s 0 | %s |\n\n', strjoin (cells, ' | '));
  end

  photos = {'coffee', '600 × 400 × 3'; 'chelsea', '451 × 300 × 3'};
  for k = 1:rows (photos)
    printf ('The photo `%s` (%s), ns per pixel (previous engine / engine, %s / engine):\n\n', photos{k, 1}, photos{k, 2}, baseline);
    printf ('| s |%s\n', sprintf (' mask %d |', masks));
    printf ('|---:|%s\n', repmat ('---:|', 1, numel (masks)));
    for s = [0 1 3]
      cells = arrayfun (@(m) {factors(sprintf ('%s/mask:%d/s:%d', photos{k, 1}, m, s))}, masks);
      printf ('| %d | %s |\n', s, strjoin (cells, ' | '));
    end
    printf ('\n');
  end

  printf ('Pruning passes against none, time with s 3 / time with s 0:\n\n');
  printf ('| image |%s\n', sprintf (' mask %d |', masks));
  printf ('|---|%s\n', repmat ('---:|', 1, numel (masks)));
  images = {'random 512², 3 channels', 'random/size:512/channels:3'; ...
            'random 512², 1 channel', 'random/size:512/channels:1'; ...
            '`coffee`', 'coffee'; '`chelsea`', 'chelsea'};
  for k = 1:rows (images)
    cells = arrayfun (@(m) {format_ratio(ns (sprintf ('scan/%s/mask:%d/s:3', images{k, 2}, m)) / ...
                                         ns (sprintf ('scan/%s/mask:%d/s:0', images{k, 2}, m)))}, masks);
    printf ('| %s | %s |\n', images{k, 1}, strjoin (cells, ' | '));
  end
  printf ('\nDistances computed per pixel (random 512²):\n\n');
  printf ('| | %s |\n|---|%s\n', strjoin (arrayfun (@(m) {sprintf('mask %d', m)}, masks), ' | '), repmat ('---:|', 1, numel (masks)));
  labels = {'engine', 'scan'; 'previous engine', 'previous'; 'full build', 'full_build'};
  for k = 1:rows (labels)
    cells = arrayfun (@(m) {format_count(per_px (sprintf ('%s/random/size:512/channels:3/mask:%d/s:0', labels{k, 2}, m)))}, masks);
    printf ('| %s | %s |\n', labels{k, 1}, strjoin (cells, ' | '));
  end

  large = sprintf ('/random_12mp/rows:3000/cols:4000/channels:3/mask:%d/s:0', 3);
  small = ns ('scan/random/size:512/channels:3/mask:3/s:0');
  printf ('\n3000 × 4000 × 3 (12 megapixels), s 0: mask 3 %s ns per pixel (%s× the 512² figure, %.1f s a call; previous engine %s ns)', ...
          format_ns (ns (['scan' large])), format_ratio (ns (['scan' large]) / small), ...
          ns (['scan' large]) * 1e-9 * 2998 * 3998, format_ns (ns (['previous' large])));
  five = ns ('scan/random_12mp/rows:3000/cols:4000/channels:3/mask:5/s:0');
  printf (', mask 5 %s ns (%.1f s).\n', format_ns (five), five * 1e-9 * 2996 * 3996);

  printf ('\nOne `vector_distance`: %s ns with 1 channel, %s ns with 3. ', ...
          format_ns (ns ('vector_distance/channels:1')), format_ns (ns ('vector_distance/channels:3')));
  printf ('A huge s against s = N/2 (random 256², 3 channels):');
  for m = [3 5 7]
    printf (' mask %d %s / %s ns%s', m, format_ns (ns (sprintf ('scan/large_s/random/size:256/channels:3/mask:%d/s:%d', m, floor (m * m / 2)))), ...
            format_ns (ns (sprintf ('scan/large_s/random/size:256/channels:3/mask:%d/s:2147483647', m))), ifelse (m == 7, '.', ','));
  end
  printf ('\n');

  printf ('\nDeep pruning at large masks, random values, 1 channel, one call each: seconds a call (previous engine / engine, %s / engine):\n\n', baseline);
  printf ('| mask | image | s | engine |\n|---:|---|---:|---:|\n');
  deep = {51, 53, 61, 1000000000; 51, 53, 61, 100; 35, 40, 60, 10; 35, 40, 60, 100; ...
          35, 40, 60, 1000000000; 21, 60, 90, 100};
  for k = 1:rows (deep)
    tail = sprintf ('deep/random/rows:%d/cols:%d/channels:1/mask:%d/s:%d', deep{k, 2}, deep{k, 3}, deep{k, 1}, deep{k, 4});
    pixels = (deep{k, 2} - deep{k, 1} + 1) * (deep{k, 3} - deep{k, 1} + 1);
    call = ns (['scan/' tail]) * 1e-9 * pixels;
    printf ('| %d | %d × %d | %d | %s s (%s×, %s×) |\n', deep{k, 1}, deep{k, 2}, deep{k, 3}, deep{k, 4}, ...
            format_seconds (call), format_ratio (ns (['previous/' tail]) / ns (['scan/' tail])), ...
            format_ratio (ns (['baseline/' tail]) / ns (['scan/' tail])));
  end
end

function text = format_seconds (value)
  if (isnan (value))
    text = '–';
  elseif (value < 0.1)
    text = sprintf ('%.3f', value);
  else
    text = sprintf ('%.2f', value);
  end
end

function print_context (context)
  field = @(name) get_field (context, name);
  load = field ('load_avg');
  if (isnumeric (load) && ! isempty (load))
    load = strjoin (arrayfun (@(x) {sprintf('%.2f', x)}, load(:)'), ' ');
  end
  printf ('Measured %s on %s (%s CPUs at %s MHz; load average %s at the start), one core (`taskset`), ', ...
          field ('date'), field ('cpu_model'), num2str (field ('num_cpus')), num2str (field ('mhz_per_cpu')), load);
  printf ('engine built with %s. Both outputs requested; times per computed pixel, (rows − mask + 1)(cols − mask + 1), the fastest run of each case.\n\n', ...
          field ('build'));
end

function value = get_field (s, name)
  if (isfield (s, name))
    value = s.(name);
  else
    value = '?';
  end
end

function value = lookup (map, name)
  if (isKey (map, name))
    value = map(name);
  else
    value = NaN;
  end
end

function out = ifelse (condition, yes, no)
  if (condition)
    out = yes;
  else
    out = no;
  end
end

function text = format_ns (value)
  if (isnan (value))
    text = '–';
  elseif (value < 100)
    text = sprintf ('%.1f', value);
  else
    text = sprintf ('%.0f', value);
  end
end

function text = format_ratio (value)
  if (isnan (value))
    text = '–';
  else
    text = sprintf ('%.2f', value);
  end
end

function text = format_count (value)
  if (isnan (value))
    text = '–';
  else
    text = sprintf ('%.1f', value);
  end
end

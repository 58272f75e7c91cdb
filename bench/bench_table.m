% bench_table (JSON_FILE, ...)
%
% Prints, as Markdown, the tables of the Performance section from the JSON
% output of engine_bench (--benchmark_out=FILE --benchmark_out_format=json):
% nanoseconds per computed pixel, the full-build / slide ratios with the
% ratio of their distance counts, the scan against (distances per pixel x one
% vector_distance), and a huge s against s = N/2. Each figure is the fastest
% run of its case over all repetitions in all files given: on a shared
% machine the slower ones carry other loads.
%
%   octave --no-gui --norc --quiet --path bench --eval "bench_table ('bench.json')"
function bench_table (varargin)
  runs = {};
  for f = 1:numel (varargin)
    data = jsondecode (fileread (varargin{f}));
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
    name = run.run_name;
    if (isfield (run, 'dist_per_px'))
      distances(name) = run.dist_per_px;
    end
    if (! isKey (best, name) || value < best(name))
      best(name) = value;
    end
  end
  ns = @(name) lookup_ns (best, name);
  masks = [3 5 7 9];

  printf ('Time per computed pixel, ns (both outputs):\n\n');
  printf ('| image | channels | s |%s\n', sprintf (' mask %d |', masks));
  printf ('|---|---:|---:|%s\n', repmat ('---:|', 1, numel (masks)));
  for s = [0 1 3]
    cells = arrayfun (@(m) ns (sprintf ('scan/coffee/mask:%d/s:%d', m, s)), masks);
    printf ('| coffee 600 x 400 | 3 | %d |%s\n', s, format_cells (cells));
  end
  for side = [256 512 1024]
    for channels = [1 3]
      for s = [0 1 3]
        cells = arrayfun (@(m) ns (sprintf ('scan/random/size:%d/channels:%d/mask:%d/s:%d', ...
                                            side, channels, m, s)), masks);
        if (all (isnan (cells)))
          continue;
        end
        printf ('| random %d^2 | %d | %d |%s\n', side, channels, s, format_cells (cells));
      end
    end
  end

  for m = [3 5]
    value = ns (sprintf ('scan/random_12mp/rows:3000/cols:4000/channels:3/mask:%d/s:0/iterations:1', m));
    if (! isnan (value))
      printf ('\n3000 x 4000 x 3 (12 megapixels), mask %d, s 0: %s ns/px, %.1f s per call\n', ...
              m, format_ns (value), value * 1e-9 * (3000 - m + 1) * (4000 - m + 1));
    end
  end

  printf ('\nFull build at every pixel against the slide, random 256^2, s 0:\n\n');
  printf ('| channels | mask | slide ns/px | full build ns/px | full / slide | distances full / slide |\n');
  printf ('|---:|---:|---:|---:|---:|---:|\n');
  for channels = [1 3]
    for m = masks
      tail = sprintf ('size:256/channels:%d/mask:%d/s:0', channels, m);
      slide = ns (['scan/random/' tail]);
      full = ns (['full_build/random/' tail]);
      n = m * m;
      printf ('| %d | %d | %s | %s | %.2f | %.2f |\n', channels, m, format_ns (slide), ...
              format_ns (full), full / slide, (n * (n - 1) / 2) / (m * (2 * n - m - 1) / 2));
    end
  end

  printf ('\nThe scan against its distances (random 256^2, s 0):\n\n');
  printf ('| channels | one vector_distance, ns | mask | distances per pixel | distances x cost, ns | scan, ns/px | share in distances |\n');
  printf ('|---:|---:|---:|---:|---:|---:|---:|\n');
  for channels = [1 3]
    one = ns (sprintf ('vector_distance/channels:%d', channels));
    for m = masks
      name = sprintf ('scan/random/size:256/channels:%d/mask:%d/s:0', channels, m);
      scan = ns (name);
      per_pixel = NaN;
      if (isKey (distances, name))
        per_pixel = distances(name);
      end
      printf ('| %d | %.1f | %d | %.1f | %s | %s | %.0f%% |\n', channels, one, m, per_pixel, ...
              format_ns (per_pixel * one), format_ns (scan), 100 * per_pixel * one / scan);
    end
  end

  printf ('\nA huge s against s = N/2 (random 256^2, 3 channels):\n\n');
  printf ('| mask | s = N/2, ns/px | s = 2147483647, ns/px |\n|---:|---:|---:|\n');
  for m = [3 5 7]
    half = ns (sprintf ('large_s/random/size:256/channels:3/mask:%d/s:%d', m, floor (m * m / 2)));
    huge = ns (sprintf ('large_s/random/size:256/channels:3/mask:%d/s:2147483647', m));
    printf ('| %d | %s | %s |\n', m, format_ns (half), format_ns (huge));
  end
end

function value = lookup_ns (best, name)
  if (isKey (best, name))
    value = best(name) * 1e9;
  else
    value = NaN;
  end
end

function text = format_ns (value)
  if (isnan (value))
    text = '';
  elseif (value < 100)
    text = sprintf ('%.1f', value);
  else
    text = sprintf ('%.0f', value);
  end
end

function text = format_cells (values)
  text = '';
  for v = values
    text = [text ' ' format_ns(v) ' |'];
  end
end

% tiled_speedup (WORKERS, REPEATS, ROWS, COLS)
%
% Times [m, d] = vecspan (image, 3, 0) on one core against
% vecspan_tiled (image, 3, 0, 'Parallel', 'off') in the same process and
% vecspan_tiled (image, 3, 0, 'Parallel', 'parcellfun', 'Workers', W) for each
% W in WORKERS (default [1 2 4 nproc]), on a ROWS x COLS x 3 image of random
% 8-bit values held as doubles (default 4000 x 3000). Each time is the best of
% REPEATS calls (default 3), after one small call that has started the worker
% processes. Every tiled result is checked bit for bit against vecspan's, and
% the function ends Octave with status 1 when one differs.
function tiled_speedup (workers, repeats, rows, cols)
  if nargin < 1 || isempty (workers)
    workers = unique ([1 2 4 nproc()]);
  end
  if nargin < 2 || isempty (repeats)
    repeats = 3;
  end
  if nargin < 3 || isempty (rows)
    rows = 4000;
  end
  if nargin < 4 || isempty (cols)
    cols = 3000;
  end
  pkg load parallel

  rand ('twister', 20240101);
  image = double (randi ([0 255], rows, cols, 3));
  mask = 3;
  s = 0;
  printf ('image %d x %d x 3, mask %d, s %d, two outputs; best of %d\n', ...
          rows, cols, mask, s, repeats);
  printf ('vecspan:        %s\n', which ('vecspan'));
  printf ('vecspan_tiled:  %s\n', which ('vecspan_tiled'));

  [t_one, m, d] = best_time (repeats, @() vecspan (image, mask, s));

  printf ('\n| processes | band height | bands | time (s) | speed-up | identical |\n');
  printf ('|---:|---:|---:|---:|---:|:---:|\n');
  printf ('| vecspan | %d | 1 | %.2f | 1.00 | - |\n', rows, t_one);
  % In this process, one band after another: what tiling alone changes.
  [t, mt, dt] = best_time (repeats, @() vecspan_tiled (image, mask, s, 'Parallel', 'off'));
  all_same = same_bits (m, mt) && same_bits (d, dt);
  band_height = max ([ceil(rows / 4), 64, 4 * mask]);
  printf ('| off (this process) | %d | %d | %.2f | %.2f | %s |\n', band_height, ...
          ceil (rows / band_height), t, t_one / t, yes_no (all_same));
  for w = workers
    band_height = max ([ceil(rows / (4 * w)), 64, 4 * mask]);  % the default
    vecspan_tiled (image(1:8 * mask, 1:8 * mask, :), mask, s, 'BandHeight', mask, ...
                   'Parallel', 'parcellfun', 'Workers', w);  % starts the workers
    [t, mt, dt] = best_time (repeats, @() vecspan_tiled (image, mask, s, ...
                             'Parallel', 'parcellfun', 'Workers', w));
    same = same_bits (m, mt) && same_bits (d, dt);
    all_same = all_same && same;
    printf ('| %d | %d | %d | %.2f | %.2f | %s |\n', w, band_height, ...
            ceil (rows / band_height), t, t_one / t, yes_no (same));
  end
  printf ('\nmachine: %d cores (nproc), %s; load average at the end: %s\n', ...
          nproc (), cpu_model (), load_average ());
  if ~all_same
    printf ('tiled results differ from vecspan\n');
    exit (1);
  end
end

function [best, m, d] = best_time (repeats, run)
  best = Inf;
  for k = 1:repeats
    started = tic;
    [m, d] = run ();
    best = min (best, toc (started));
  end
end

function tf = same_bits (a, b)
  tf = isequal (size (a), size (b)) ...
       && isequal (typecast (a(:), 'uint64'), typecast (b(:), 'uint64'));
end

function text = yes_no (tf)
  if tf
    text = 'yes';
  else
    text = 'NO';
  end
end

function text = load_average ()
  text = 'unknown';
  [status, out] = system ('cut -d " " -f 1-3 /proc/loadavg');
  if status == 0
    text = strtrim (out);
  end
end

function name = cpu_model ()
  name = 'unknown CPU';
  [status, out] = system ('sed -n ''s/^model name[^:]*: *//p'' /proc/cpuinfo | head -n 1');
  if status == 0 && ~isempty (strtrim (out))
    name = strtrim (out);
  end
end

% tiled_speedup (WORKERS, REPEATS, ROWS, COLS, MASK)
%
% Times [m, d] = vecspan (image, MASK, 0) (MASK 3 by default) on one core
% against vecspan_tiled (image, MASK, 0, 'Parallel', 'off') in the same
% process, vecspan_tiled (image, MASK, 0, 'Parallel', 'parcellfun', 'Workers',
% W, 'KeepWorkers', true) for each W in WORKERS (default [1 2 4 8 nproc]),
% with the workers started before, then the same for nproc workers as a call
% runs by default, starting its workers and stopping them at its end, and,
% when tools/with-pserver has
% started a local octave-pserver (VECSPAN_PSERVER_DIR is set), the cluster
% path vecspan_tiled (image, 3, 0, 'Cluster', connections) on that one server,
% on a ROWS x COLS x 3 image of random 8-bit values held as doubles (default
% 4000 x 3000). Each time is the best of REPEATS calls (default 3), after one
% small call that has started the worker processes. Every tiled result is
% checked bit for bit against vecspan's, and the function ends Octave with
% status 1 when one differs.
%
% The result is one Markdown block, the table with a line on the image, the
% date, the CPU and the load average, between the lines
% "<!-- begin tiled-speedup -->" and "<!-- end tiled-speedup -->", as the
% README holds it (run-tiled-speedup --readme puts it there).
function tiled_speedup (workers, repeats, rows, cols, mask)
  if nargin < 1 || isempty (workers)
    workers = unique ([1 2 4 8 nproc()]);
    workers = workers(workers <= nproc ());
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
  if nargin < 5 || isempty (mask)
    mask = 3;
  end
  pkg load parallel

  rand ('twister', 20240101);
  image = double (randi ([0 255], rows, cols, 3));
  s = 0;
  printf ('vecspan:        %s\n', which ('vecspan'));
  printf ('vecspan_tiled:  %s\n', which ('vecspan_tiled'));

  table = {};
  [t_one, m, d] = best_time (repeats, @() vecspan (image, mask, s));
  table(end + 1, :) = {'`vecspan`, one call', rows, 1, t_one, '-'};
  report (table(end, :), t_one);

  % In this process, one band after another: what tiling alone changes.
  [t, mt, dt] = best_time (repeats, @() vecspan_tiled (image, mask, s, 'Parallel', 'off', 'Progress', false));
  all_same = same_bits (m, mt) && same_bits (d, dt);
  table(end + 1, :) = {'serial, this process', default_height(rows, 1, mask), [], t, yes_no(all_same)};
  report (table(end, :), t_one);

  for w = workers
    vecspan_tiled (image(1:8 * mask, 1:8 * mask, :), mask, s, 'BandHeight', mask, ...
                   'Parallel', 'parcellfun', 'Workers', w, 'KeepWorkers', true);  % starts them
    [t, mt, dt] = best_time (repeats, @() vecspan_tiled (image, mask, s, ...
                             'Parallel', 'parcellfun', 'Workers', w, 'Progress', false, ...
                             'KeepWorkers', true));
    parcellfun_set_nproc (0);
    same = same_bits (m, mt) && same_bits (d, dt);
    all_same = all_same && same;
    table(end + 1, :) = {sprintf('`parcellfun`, %d %s, kept', w, plural(w, 'process', 'processes')), ...
                         default_height(rows, w, mask), [], t, yes_no(same)};
    report (table(end, :), t_one);
  end
  % The default: each call starts its workers and stops them at its end.
  w = workers(end);
  [t, mt, dt] = best_time (repeats, @() vecspan_tiled (image, mask, s, ...
                           'Parallel', 'parcellfun', 'Workers', w, 'Progress', false));
  same = same_bits (m, mt) && same_bits (d, dt);
  all_same = all_same && same;
  table(end + 1, :) = {sprintf('`parcellfun`, %d %s, started by the call', w, ...
                               plural(w, 'process', 'processes')), ...
                       default_height(rows, w, mask), [], t, yes_no(same)};
  report (table(end, :), t_one);

  server_dir = getenv ('VECSPAN_PSERVER_DIR');
  if ! isempty (server_dir)
    % The server can enter this folder; it reads vecspan.mex from path/.
    here = pwd ();
    cd (server_dir);
    connections = pconnect ({'localhost'}, struct ('use_tls', false));
    reval (sprintf ('addpath (''%s'');', fullfile (server_dir, 'path')), connections);
    info = network_get_info (connections);
    processes = sum ([info(! [info.local_machine]).nproc]);
    vecspan_tiled (image(1:8 * mask, 1:8 * mask, :), mask, s, 'BandHeight', mask, ...
                   'Cluster', connections);
    [t, mt, dt] = best_time (repeats, @() vecspan_tiled (image, mask, s, 'Cluster', connections, ...
                                                'Progress', false));
    same = same_bits (m, mt) && same_bits (d, dt);
    all_same = all_same && same;
    table(end + 1, :) = {sprintf('`Cluster`, 1 local server (%d processes)', processes), ...
                         default_height(rows, processes, mask), [], t, yes_no(same)};
    report (table(end, :), t_one);
    sclose (connections);
    cd (here);
  end

  printf ('\n<!-- begin tiled-speedup -->\n');
  printf ('| run | band height | bands | seconds | speed-up | identical |\n');
  printf ('|---|---:|---:|---:|---:|:---:|\n');
  for k = 1:size (table, 1)
    [name, height, ~, t, same] = table{k, :};
    printf ('| %s | %d | %d | %.2f | %.2f | %s |\n', name, height, ceil (rows / height), ...
            t, t_one / t, same);
  end
  printf ('\n%d × %d × 3 image of random 8-bit values, `mask` %d, `s` %d, two outputs, best of %d; ', ...
          rows, cols, mask, s, repeats);
  printf ('measured %s on %s, %d cores (nproc), load average %s at the end.\n', ...
          datestr (now (), 'yyyy-mm-dd'), cpu_model (), nproc (), load_average ());
  printf ('<!-- end tiled-speedup -->\n');
  if ~all_same
    printf ('tiled results differ from vecspan\n');
    exit (1);
  end
end

function report (row, t_one)
% One line as soon as a row is measured: the whole run takes minutes.
  printf ('%-42s band height %5d  %7.2f s  speed-up %5.2f  identical %s\n', ...
          row{1}, row{2}, row{4}, t_one / row{4}, row{5});
  fflush (stdout);
end

function height = default_height (rows, workers, mask)
% vecspan_tiled's default band height for that many worker processes.
  height = max ([ceil(rows / (4 * workers)), 64, 4 * mask]);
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

function text = plural (n, one, many)
  text = many;
  if n == 1
    text = one;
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

% tiled_speedup (WORKERS, REPEATS, ROWS, COLS, MASKS, BACKENDS)
%
% For each MASK in MASKS (default [3 5]), times [m, d] = vecspan (image,
% MASK, 0) on one core against, in the same process: vecspan_tiled (image,
% MASK, 0, 'Parallel', 'off'); vecspan_tiled (..., 'Parallel', 'fork',
% 'Workers', W) for each W in WORKERS (default [1 2 4 8 nproc]), as 'auto'
% runs on Linux, every call forking its workers; vecspan_tiled (...,
% 'Parallel', 'parcellfun', 'Workers', W, 'KeepWorkers', true) with the
% workers started before; the same for nproc parcellfun workers as such a
% call runs without 'KeepWorkers', starting its workers and stopping them at
% its end; and, when tools/with-pserver has started a local octave-pserver
% (VECSPAN_PSERVER_DIR is set), the cluster path on that one server, on a
% connection kept from call to call (its server process keeps its workers)
% and on a new connection for each call (which starts them). The
% image is ROWS x COLS x 3 random 8-bit values held as doubles (default
% 4000 x 3000). Each time is the best of REPEATS calls (default 3), the
% tiled rows taken in rounds that alternate with the one vecspan call, and
% each speed-up is against the one call's best. Every tiled result is
% checked bit for bit against vecspan's, and the function ends Octave with
% status 1 when one differs. BACKENDS (default {'fork', 'parcellfun'})
% leaves out the parcellfun rows when it lacks 'parcellfun'.
%
% Then, for each MASK, where the caller's time goes in one call with nproc
% forked workers, from Octave's profiler (which slows the caller a little):
% forking (the caller's own forks: the workers fork the rest), allocating
% the outputs, copying the results out of the memory shared with the
% workers into the outputs (and giving its pages back, with the looks at
% the bands' status and at the workers, all in the helper fork_results),
% waiting in pauses for the workers, and the rest (bookkeeping), each the
% own time of the functions that do it. GLIBC_TUNABLES is given with the
% load average: glibc.malloc.hugetlb=1 puts large arrays on huge pages.
% With the server, the same for one call on the cluster: copying the bands
% to bytes, sending them, waiting for the server, receiving the results
% (precv, from a result's first bytes to its last), allocating the outputs,
% and the rest.
%
% The result is one Markdown block, the tables with a line on the image, the
% date, the CPU and the load average, between the lines
% "<!-- begin tiled-speedup -->" and "<!-- end tiled-speedup -->", as
% docs/large-images.md holds it (run-tiled-speedup --readme puts it there).
function tiled_speedup (workers, repeats, rows, cols, masks, backends)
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
  if nargin < 5 || isempty (masks)
    masks = [3 5];
  end
  if nargin < 6 || isempty (backends)
    backends = {'fork', 'parcellfun'};
  end
  with_parcellfun = any (strcmp (backends, 'parcellfun'));
  if with_parcellfun
    pkg load parallel
  end

  rand ('twister', 20240101);
  image = double (randi ([0 255], rows, cols, 3));
  s = 0;
  printf ('vecspan:        %s\n', which ('vecspan'));
  printf ('vecspan_tiled:  %s\n', which ('vecspan_tiled'));

  server_dir = getenv ('VECSPAN_PSERVER_DIR');
  connections = [];
  if ! isempty (server_dir)
    % The server can enter this folder; it reads vecspan.mex from path/.
    here = pwd ();
    cd (server_dir);
    connections = connect (server_dir);
    info = network_get_info (connections);
    processes = sum ([info(! [info.local_machine]).nproc]);
  end

  table = {};
  all_same = true;
  for mask = masks
    % name, options, warm-up before each timed call (or []), band width
    runs = {sprintf('serial, this process'), {'Parallel', 'off'}, [], default_width(cols, 1, mask)};
    for w = workers
      runs(end + 1, :) = {sprintf('`fork`, %d %s', w, plural(w, 'process', 'processes')), ...
                          {'Parallel', 'fork', 'Workers', w}, [], -w};
    end
    for w = workers(repmat (with_parcellfun, size (workers)))
      runs(end + 1, :) = {sprintf('`parcellfun`, %d %s, kept', w, plural(w, 'process', 'processes')), ...
                          {'Parallel', 'parcellfun', 'Workers', w, 'KeepWorkers', true}, w, ...
                          default_width(cols, w, mask)};
    end
    w = workers(end);
    if with_parcellfun
      runs(end + 1, :) = {sprintf('`parcellfun`, %d %s, started by the call', w, ...
                                  plural(w, 'process', 'processes')), ...
                          {'Parallel', 'parcellfun', 'Workers', w}, [], default_width(cols, w, mask)};
    end
    if ! isempty (connections)
      runs(end + 1, :) = {sprintf('`Cluster`, 1 local server (%d processes)', processes), ...
                          {'Cluster', connections}, [], default_width(cols, processes, mask)};
      % A connection of its own for each call: its server process starts
      % the workers, which the connection keeps for its next calls.
      runs(end + 1, :) = {sprintf('`Cluster`, 1 local server (%d processes), new connection', ...
                                  processes), 'new connection', [], ...
                          default_width(cols, processes, mask)};
    end

    % Rounds: the one call, then every tiled run once; best of each.
    t_one = Inf;
    best = Inf (1, size (runs, 1));
    for round = 1:repeats
      [t, m, d] = best_time (1, @() vecspan (image, mask, s));
      t_one = min (t_one, t);
      for r = 1:size (runs, 1)
        if ! isempty (runs{r, 3})
          vecspan_tiled (image(1:8 * mask, 1:8 * mask, :), mask, s, 'BandWidth', mask, ...
                         'Parallel', 'parcellfun', 'Workers', runs{r, 3}, 'KeepWorkers', true);
        end
        if ischar (runs{r, 2})
          fresh = connect (server_dir);
          [t, mt, dt] = best_time (1, @() vecspan_tiled (image, mask, s, 'Cluster', fresh, ...
                                                         'Progress', false));
          sclose (fresh);
        else
          [t, mt, dt] = best_time (1, @() vecspan_tiled (image, mask, s, runs{r, 2}{:}, ...
                                                         'Progress', false));
        end
        if ! isempty (runs{r, 3})
          parcellfun_set_nproc (0);
        end
        best(r) = min (best(r), t);
        same = same_bits (m, mt) && same_bits (d, dt);
        all_same = all_same && same;
        runs{r, 5} = yes_no (same && ! strcmp (get_or (runs, r, 5), 'NO'));
      end
      printf ('mask %d, round %d of %d done\n', mask, round, repeats);
      fflush (stdout);
    end
    table(end + 1, :) = {mask, '`vecspan`, one call', rows, 1, t_one, '-'};
    report (table(end, :), t_one);
    for r = 1:size (runs, 1)
      width = runs{r, 4};
      if width < 0  % fork: three bands per worker
        bands = 3 * -width;
      else
        bands = ceil (cols / width);
      end
      table(end + 1, :) = {mask, runs{r, 1}, width, bands, best(r), runs{r, 5}};
      report (table(end, :), t_one);
    end
  end
  splits = {};
  cluster_splits = {};
  for mask = masks
    splits(end + 1, :) = {mask, time_split(image, mask, s, workers(end))};
    if ! isempty (connections)
      cluster_splits(end + 1, :) = {mask, cluster_split(image, mask, s, connections)};
    end
  end
  if ! isempty (connections)
    sclose (connections);
    cd (here);
  end

  printf ('\n<!-- begin tiled-speedup -->\n');
  printf ('| mask | run | bands | seconds | speed-up | identical |\n');
  printf ('|---:|---|---:|---:|---:|:---:|\n');
  t_one = NaN;
  for k = 1:size (table, 1)
    if isempty (table{k, 2})
      continue
    end
    [mask, name, ~, bands, t, same] = table{k, :};
    if strcmp (name, '`vecspan`, one call')
      t_one = t;
    end
    printf ('| %d | %s | %d | %.2f | %.2f | %s |\n', mask, name, bands, t, t_one / t, same);
  end
  printf ('\n%d × %d × 3 image of random 8-bit values, `s` %d, two outputs, best of %d rounds ', ...
          rows, cols, s, repeats);
  printf ('(each round one `vecspan` call, then every tiled run); measured %s on %s, %d cores ', ...
          datestr (now (), 'yyyy-mm-dd'), cpu_model (), nproc ());
  tunables = getenv ('GLIBC_TUNABLES');
  if isempty (tunables)
    tunables = 'unset';
  end
  printf ('(nproc), load average %s at the end, `GLIBC_TUNABLES` %s.\n\n', load_average (), tunables);
  printf ('Where the caller''s time goes with `fork` on %d processes (one profiled call):\n\n', workers(end));
  printf ('| mask | call (s) | forking | allocating outputs | copying results | waiting | other |\n');
  printf ('|---:|---:|---:|---:|---:|---:|---:|\n');
  for k = 1:size (splits, 1)
    sp = splits{k, 2};
    printf ('| %d | %.2f | %.3f | %.3f | %.3f | %.3f | %.3f |\n', splits{k, 1}, ...
            sp.total, sp.fork, sp.allocate, sp.copy, sp.wait, sp.other);
  end
  if ! isempty (cluster_splits)
    printf ('\nWhere the caller''s time goes with `Cluster` on the local server (one profiled call):\n\n');
    printf ('| mask | call (s) | copying bands to bytes | sending | waiting for the server | receiving | allocating outputs | other |\n');
    printf ('|---:|---:|---:|---:|---:|---:|---:|---:|\n');
    for k = 1:size (cluster_splits, 1)
      sp = cluster_splits{k, 2};
      printf ('| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n', cluster_splits{k, 1}, ...
              sp.total, sp.copy, sp.send, sp.wait, sp.receive, sp.allocate, sp.other);
    end
  end
  printf ('<!-- end tiled-speedup -->\n');
  if ~all_same
    printf ('tiled results differ from vecspan\n');
    exit (1);
  end
end

function value = get_or (c, r, k)
  value = '';
  if size (c, 2) >= k && ! isempty (c{r, k})
    value = c{r, k};
  end
end

function split = time_split (image, mask, s, w)
% One profiled call with W forked workers; the profiler's total time of the
% caller's functions that make up each part.
  profile off;
  profile clear;
  profile on;
  started = tic;
  [m, d] = vecspan_tiled (image, mask, s, 'Parallel', 'fork', 'Workers', w, 'Progress', false);
  split.total = toc (started);
  profile off;
  info = profile ('info');
  names = {info.FunctionTable.FunctionName};
  times = [info.FunctionTable.TotalTime];  % each function's own time
  total = @(pattern) sum (times(! cellfun (@isempty, regexp (names, pattern, 'once'))));
  split.fork = total ('^fork$');
  split.allocate = total ('^zeros$');
  split.copy = total ('^fork_results$');
  split.wait = total ('^pause$');
  split.other = split.total - split.fork - split.allocate - split.copy - split.wait;
end

function split = cluster_split (image, mask, s, connections)
% One profiled call on the cluster; the profiler's total time of the
% caller's functions that make up each part. Waiting is select_sockets; a
% result that has begun to arrive is received by precv, which waits for its
% end too.
  profile off;
  profile clear;
  profile on;
  started = tic;
  [m, d] = vecspan_tiled (image, mask, s, 'Cluster', connections, 'Progress', false);
  split.total = toc (started);
  profile off;
  info = profile ('info');
  names = {info.FunctionTable.FunctionName};
  times = [info.FunctionTable.TotalTime];
  total = @(pattern) sum (times(! cellfun (@isempty, regexp (names, pattern, 'once'))));
  split.copy = total ('^(byte_copy|image_bytes|uint8|binary ==|run_cluster>make_ready)$');
  split.send = total ('^(psend|reval)$');
  split.wait = total ('^select_sockets$');
  split.receive = total ('^precv$');
  split.allocate = total ('^zeros$');
  split.other = split.total - split.copy - split.send - split.wait - split.receive - split.allocate;
end

function connections = connect (server_dir)
% The server can enter the current folder; it reads vecspan.mex from path/.
  connections = pconnect ({'localhost'}, struct ('use_tls', false));
  reval (sprintf ('addpath (''%s'');', fullfile (server_dir, 'path')), connections);
end

function report (row, t_one)
% One line as soon as a row is measured: the whole run takes minutes.
  printf ('mask %d  %-48s bands %4d  %7.2f s  speed-up %5.2f  identical %s\n', ...
          row{1}, row{2}, row{4}, row{5}, t_one / row{5}, row{6});
  fflush (stdout);
end

function width = default_width (cols, workers, mask)
% vecspan_tiled's default band width for that many worker processes.
  width = max ([ceil(cols / (4 * workers)), 64, 4 * mask]);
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

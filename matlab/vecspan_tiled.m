function [magnitude, direction] = vecspan_tiled(image, varargin)
% VECSPAN_TILED  VECSPAN over bands of rows, optionally on several processes.
%
%   MAGNITUDE = VECSPAN_TILED (IMAGE)
%   MAGNITUDE = VECSPAN_TILED (IMAGE, MASK)
%   MAGNITUDE = VECSPAN_TILED (IMAGE, MASK, S)
%   [MAGNITUDE, DIRECTION] = VECSPAN_TILED (IMAGE, ...)
%   [...] = VECSPAN_TILED (..., NAME, VALUE, ...)
%
%   Computes what VECSPAN computes, but splits IMAGE into bands of rows and
%   calls VECSPAN once per band, serially or on worker processes, then puts
%   the bands' rows together into outputs of the image's size.
%
%   Exactness: the outputs are identical, bit for bit, to those of one call
%   VECSPAN (IMAGE, MASK, S) with the same number of outputs, for every band
%   height, every number of workers, any S and any number of channels. This
%   holds because VECSPAN's result at a pixel depends only on the MASK x MASK
%   window around it: each band is handed to VECSPAN with a halo of
%   (MASK-1)/2 extra rows above and below (fewer at the image's edge), so
%   every pixel that a band contributes sees its whole window, and each band
%   contributes only its own rows. VECSPAN computes the halo rows too, and
%   they are thrown away: that is the cost of tiling, (MASK-1)/BANDHEIGHT
%   more work at most, which the default band height keeps at a quarter.
%
%   When to use it: on large images when several cores (Octave's parallel
%   package, MATLAB's Parallel Computing Toolbox) are at hand, and for long
%   runs, which it reports on and which Ctrl-C can stop (see below). On one
%   core, or for small images, VECSPAN itself is as fast.
%
%   Inputs
%     IMAGE, MASK, S  as for VECSPAN, with its defaults (MASK 3, S 0); MASK
%                     and S may be omitted. Everything VECSPAN refuses,
%                     VECSPAN_TILED refuses with VECSPAN's own message. A text
%                     in place of MASK or S starts the options.
%
%   Options (names are case-insensitive)
%     'BandHeight'  rows per band, a positive integer. Default: the rows
%                   divided among four bands per worker,
%                   ceil (ROWS / (4 * WORKERS)), but at least 64 and at least
%                   4 * MASK, so that a band's halo stays small beside it.
%                   When one band covers the image, VECSPAN is called on the
%                   image itself.
%     'Parallel'    'auto' (default), 'parcellfun', 'parfor' or 'off'.
%                   'parcellfun'  Octave: parcellfun of the parallel package,
%                                 which must be loaded (pkg load parallel).
%                   'parfor'      a parfor loop: MATLAB runs it on the
%                                 current parallel pool (or the one that
%                                 parfor starts). Octave runs parfor as a
%                                 plain loop, so there it takes one worker.
%                   'off'         one band after another in this process.
%                   'auto'        'parcellfun' in Octave when the parallel
%                                 package is loaded; 'parfor' in MATLAB when
%                                 a pool is open (gcp ('nocreate') is not
%                                 empty), or when 'Workers' asks for more
%                                 than one and the toolbox is there;
%                                 otherwise 'off'. Falling back to 'off' on
%                                 a machine with several cores is said once
%                                 per session, by the warning
%                                 vecspan_tiled:serial.
%                   Asking for more than one worker, or for 'parcellfun',
%                   where there is no way to run workers is an error that
%                   says what to load or install: the work is never done
%                   serially in place of the workers asked for.
%     'Workers'     the number of worker processes, a positive integer.
%                   Default: nproc for 'parcellfun'; for 'parfor' the pool's
%                   NumWorkers (maxNumCompThreads when no pool is open yet),
%                   used as parfor's maximum number of workers; 1 for 'off'.
%     'Progress'    true, false or 'auto' (default). Progress is one line
%                   on stderr, rewritten in place: bands done of all, time
%                   elapsed and an estimate of the time left. 'auto' starts
%                   it only once the run, as measured so far, is expected to
%                   take more than 5 s, so short calls print nothing (not
%                   even into evalc). The line is updated as bands are done
%                   (serially and with 'parcellfun' after each band,
%                   otherwise after each chunk, see Memory), at most once a
%                   second.
%     'Cluster'     Octave: the connections that pconnect returns (parallel
%                   package). The bands go to the servers among them, each
%                   taking as many bands at a time as it has processes
%                   (network_set (C, 'nlocaljobs', N), else its cores) and
%                   running them there with parcellfun; WORKERS in the
%                   default band height is the processes of all servers.
%                   Every server must find the vecspan MEX file on its path,
%                   e.g. after pconnect: reval ('addpath (''/shared/vecspan'')', C);
%                   vecspan_tiled itself runs only here. 'Workers' does not
%                   go with 'Cluster', and 'Parallel' may only be 'auto'.
%
%   Outputs
%     MAGNITUDE, DIRECTION  as for VECSPAN: ROWS x COLS doubles. DIRECTION
%                           is computed only when two outputs are requested.
%
%   Memory
%     The calling process holds the image, the outputs (allocated once the
%     first band is done) and the bands in hand, with their halos, copied
%     out of the image, and their results: with 'parcellfun' a band goes to
%     a worker as soon as one is free and its results go into the outputs
%     as they come, so about one band; with 'off' one band at a time; with
%     'parfor' and 'Cluster' the bands go out in chunks of two per worker
%     (per server process, for 'Cluster'), or more while a chunk's bands and
%     results stay within 64 MB, since each chunk costs a round trip to the
%     workers. A band with its halo of H = BANDHEIGHT +
%     MASK - 1 rows takes 8 * H * COLS * CHANNELS bytes, and its results
%     8 * H * COLS each. With 'parcellfun' and 'Cluster', an image whose
%     values are all integers 0 to 255 (a photo) is also held as a uint8
%     copy, an eighth of its size, and its bands are cut from that copy and
%     sent as bytes: an eighth of the copying and sending. Each worker holds
%     one band, its results and VECSPAN's scratch (see HELP VECSPAN, MASK), on
%     top of its own Octave or MATLAB process (some 50 MB for octave-cli).
%     Example, 4000 x 3000 x 3 at MASK 3 (the image 275 MB, the outputs 183
%     MB), measured by bench/tiled/run-tiled-memory: one VECSPAN call adds
%     367 MB to the caller, vecspan_tiled on 15 parcellfun workers 224 MB
%     (the outputs, the photo's uint8 copy and a band; 61 MB each worker).
%
%   Interruption
%     Ctrl-C stops the call once the bands being computed are done (a single
%     VECSPAN call cannot be interrupted, so a band is the unit; for long
%     runs, choose a BANDHEIGHT whose bands take seconds): serially after
%     the current band; with 'parcellfun' when the workers' current bands
%     are done. Nothing is returned and no worker is left: the workers
%     are stopped, and the next call starts new ones. With 'parcellfun' the
%     package turns the interrupt into an error, so the call ends with the
%     error vecspan_tiled:workersStopped. The session stays usable. With
%     'Cluster' the call ends within a second; each server process finishes
%     the band it holds and stops, and the connections are closed (pconnect
%     again), as netcellfun leaves them after an error.
%
%   Errors
%     Bad IMAGE, MASK or S: VECSPAN's own message, unchanged, from a call
%     that sees the user's arguments but computes nothing: an image that is
%     not double, or too large for VECSPAN's 32-bit counts, is handed to
%     VECSPAN whole; any other is checked as its top slice of zero rows.
%     This happens before anything is allocated. Bad options: a message
%     beginning "vecspan_tiled: ". A band that fails on a worker is computed
%     again in this process, so that its error, if it persists, is VECSPAN's
%     own. A worker process that is killed (by a signal, or by the system
%     when memory runs out) ends the call with the error
%     vecspan_tiled:workerDied, which names it; the other workers are
%     stopped and nothing is returned. With 'Cluster', a
%     server that cannot be reached, or on whose path vecspan is missing,
%     is named in the error vecspan_tiled:clusterServer before any band goes
%     out; a server that fails during the run ends the call with the same
%     error, naming it: nothing is returned and the connections are closed.
%
%   Example
%     rgb = 255 * rand (4000, 3000, 3);
%     pkg load parallel                  % Octave; in MATLAB: parpool (4)
%     [m, d] = vecspan_tiled (rgb, 3, 0, 'Workers', 4);
%     % m and d have the same bits as [m, d] = vecspan (rgb, 3, 0)
%
%   A cluster in MATLAB: open a pool on its profile, then ask for parfor;
%   vecspan's MEX file must be on the workers' path (a shared folder, or
%   addAttachedFiles (gcp, {which('vecspan')})):
%     parpool ('MyCluster');
%     m = vecspan_tiled (rgb, 5, 1, 'Parallel', 'parfor');
%
%   A cluster in Octave: start octave-pserver on each server machine (as a
%   normal user), then connect and put vecspan's folder on the servers' path:
%     pkg load parallel
%     c = pconnect ({'node1', 'node2'});
%     reval ('addpath (''/shared/vecspan'')', c);
%     [m, d] = vecspan_tiled (rgb, 5, 1, 'Cluster', c);
%
%   See also VECSPAN, VECSPAN32, PARCELLFUN, PARFOR, PCONNECT, NETCELLFUN.

if nargin < 1
  vecspan();  % refuses in its own words
end

% Up to two leading non-text arguments are MASK and S; options follow.
npos = 0;
while npos < min(2, numel(varargin)) && ~is_text(varargin{npos + 1})
  npos = npos + 1;
end
positional = varargin(1:npos);
options = parse_options(varargin(npos + 1:end), npos + 2);
if ~isempty(options.cluster)
  options.cluster = cluster_servers(options);
end
[options.parallel, options.workers, fell_back] = resolve_parallel(options);

want_direction = nargout >= 2;
rows = size(image, 1);

% vecspan refuses an image that is not double, or one beyond its 32-bit
% counts, before it does any work, so it may see such an image whole. For any
% other, a slice of zero rows keeps everything vecspan tests (class,
% sparseness, the dimension count, the columns and channels) and lets it
% test MASK and S too, in its own order, while there is no pixel to compute.
whole = ~isa(image, 'double') || beyond_counts(image);
if ~whole
  index = repmat({':'}, 1, ndims(image));
  index{1} = [];
  vecspan(image(index{:}), positional{:});

  mask = 3;  % vecspan's default
  if npos >= 1
    mask = fix(full(positional{1}));  % the value vecspan has just accepted
  end
  half = (mask - 1) / 2;
  band_height = options.band_height;
  if isempty(band_height)
    band_height = max([ceil(rows / (4 * options.workers)), 64, 4 * mask]);
  end
  nbands = ceil(rows / band_height);
  whole = nbands <= 1;
end

if whole
  if want_direction
    [magnitude, direction] = vecspan(image, positional{:});
  else
    magnitude = vecspan(image, positional{:});
  end
  return
end

if fell_back
  say_serial_once();
end

% Band k contributes rows first(k):last(k) and is computed from rows
% lo(k):hi(k), its own and its halo.
first = (0:nbands - 1) * band_height + 1;
last = min(first + band_height - 1, rows);
lo = max(first - half, 1);
hi = min(last + half, rows);

% Each backend computes one chunk of bands: [mags, dirs] = run_chunk (bands,
% positional, want_direction, options) takes a column cell of band images
% (halo included) and returns a column cell of each band's magnitude and,
% when want_direction, direction (otherwise empty cells). A band that failed
% on a worker comes back as a struct in mags and is computed again here.
% Only the current chunk's bands and results are held at a time.
band_bytes = 8 * (1 + ~isreal(image)) * (band_height + 2 * half) * size(image, 2) ...
             * size(image, 3) + 8 * (1 + want_direction) * (band_height + 2 * half) * size(image, 2);
switch options.parallel
  case 'off'
    run_chunk = @run_serial;
    chunk = 1;
  case 'parcellfun'
    run_chunk = @run_parcellfun;
    chunk = chunk_bands(options.workers, band_bytes);
  case 'parfor'
    run_chunk = @run_parfor;
    chunk = chunk_bands(options.workers, band_bytes);
  case 'cluster'
    run_chunk = @run_cluster;
    chunk = chunk_bands(options.workers, band_bytes);
    check_servers(options.cluster);
end

% Most of a call on many processes goes to copying bands out of the image
% and sending them. A picture of 8-bit values held as doubles goes as bytes
% instead, an eighth of both; each band turns back into the very same
% doubles on its worker, as every value is an integer 0 to 255 (and none is
% -0) or the image goes as it is.
source = image;
if any(strcmp(options.parallel, {'parcellfun', 'cluster'}))
  source = byte_copy(image);
end

% What must be undone if the call ends early, by an error or Ctrl-C: an
% open progress line, and workers that may still be computing. A handle
% object, so that the cleanup sees the values of the moment it runs.
state = containers.Map({'line', 'written', 'stop_workers'}, ...
                       {0, -Inf, strcmp(options.parallel, 'parcellfun')});
cleanup = onCleanup(@() end_early(state)); %#ok<NASGU>
started = tic;
if isequal(options.progress, true)
  show_progress(state, options.progress, started, 0, nbands);
end

if strcmp(options.parallel, 'parcellfun') && exist('__parcellfun_get_next_result__') %#ok<EXIST>
  [magnitude, direction] = stream_parcellfun(source, lo, hi, first, last, positional, ...
                                             want_direction, options, state, started);
  state('stop_workers') = false;
  return
end
for c = 1:chunk:nbands
  ks = c:min(c + chunk - 1, nbands);
  bands = cell(numel(ks), 1);
  for j = 1:numel(ks)
    bands{j} = source(lo(ks(j)):hi(ks(j)), :, :);
  end
  [mags, dirs] = run_chunk(bands, positional, want_direction, options);
  for j = 1:numel(ks)
    if isstruct(mags{j})
      [mags{j}, dirs{j}] = band_result(double(bands{j}), positional, want_direction);
    end
  end
  bands = {}; %#ok<NASGU>  the copies go before the outputs fill up

  if c == 1
    % Only now: a refusal that only computing can find (scratch that cannot
    % be had) has come before any output was allocated.
    magnitude = zeros(rows, size(image, 2));
    if want_direction
      direction = zeros(rows, size(image, 2));
    end
  end
  for j = 1:numel(ks)
    k = ks(j);
    keep = (first(k):last(k)) - lo(k) + 1;
    magnitude(first(k):last(k), :) = mags{j}(keep, :);
    mags{j} = [];
    if want_direction
      direction(first(k):last(k), :) = dirs{j}(keep, :);
      dirs{j} = [];
    end
  end
  show_progress(state, options.progress, started, ks(end), nbands);
end
state('stop_workers') = false;
end

function [mags, dirs] = run_serial(bands, positional, want_direction, ~)
% The chunk's bands one after another in this process.
mags = cell(size(bands));
dirs = cell(size(bands));
for j = 1:numel(bands)
  [mags{j}, dirs{j}] = band_result(bands{j}, positional, want_direction);
end
end

function [magnitude, direction] = stream_parcellfun(source, lo, hi, first, last, positional, ...
                                                   want_direction, options, state, started)
% All bands on the parallel package's workers, through the package's own
% primitives that parcellfun is made of: a band goes out whenever a worker
% is free, and each result goes into the outputs as it comes in, so that
% the caller holds the image, the outputs and one band at a time, and no
% worker waits at the end of a chunk. Unlike parcellfun, this loop does not
% start new workers and go on when the workers fail to take a job: an
% interrupt that lands there would be lost, and a Ctrl-C at a terminal makes
% the workers quit, so it lands there often. Only before the first band does
% that recovery lose nothing: workers that quit since the last call (a
% Ctrl-C at the prompt reaches the idle workers too) are replaced then.
nbands = numel(lo);
fun = @(band) vecspan(double(band), positional{:});
nout = 1 + want_direction;
if want_direction
  on_error = @(err, varargin) deal(err, []);
else
  on_error = @(err, varargin) err;
end
magnitude = [];
direction = [];
% The primitives are called by name: MATLAB cannot parse a name that
% begins with an underscore, and it must still read this file.
try
  feval('__parcellfun_set_nproc_used__', min(options.workers, nbands));
  try
    feval('__parcellfun_initialize_job__', fun, pwd(), path(), nout, on_error);
  catch %#ok<CTCH>
    stop_workers();
    feval('__parcellfun_set_nproc_used__', min(options.workers, nbands));
    feval('__parcellfun_initialize_job__', fun, pwd(), path(), nout, on_error);
  end
catch err
  lost_workers(err);
end
sent = 0;
for done = 1:nbands
  try
    while sent < nbands && feval('__parcellfun_send_next_args__', sent + 1, ...
                                 {source(lo(sent + 1):hi(sent + 1), :, :)})
      sent = sent + 1;
    end
    [k, res] = feval('__parcellfun_get_next_result__');
  catch err
    lost_workers(err);
  end
  if isstruct(res{1})
    % Failed on the worker: computed again here, where its error, if it
    % persists, is vecspan's own.
    res = cell(1, 2);
    [res{:}] = band_result(double(source(lo(k):hi(k), :, :)), positional, want_direction);
  end
  if isempty(magnitude)
    % Only now: a refusal that only computing can find (scratch that cannot
    % be had) has come before any output was allocated.
    magnitude = zeros(size(source, 1), size(source, 2));
    if want_direction
      direction = zeros(size(source, 1), size(source, 2));
    end
  end
  keep = (first(k):last(k)) - lo(k) + 1;
  magnitude(first(k):last(k), :) = res{1}(keep, :);
  if want_direction
    direction(first(k):last(k), :) = res{2}(keep, :);
  end
  show_progress(state, options.progress, started, done, nbands);
end
end

function lost_workers(err)
% The package lost its workers, as err says: one died, or Ctrl-C
% interrupted the wait for them (the package turns the interrupt into an
% error once the bands being computed are done). Nothing of the call can be
% trusted: the workers are stopped and the call ends with a message of ours.
dead = dead_children();
stop_workers();
killed = dead([dead.signal] > 0);
if ~isempty(killed)
  error('vecspan_tiled:workerDied', ...
        ['vecspan_tiled: parcellfun worker process %d died (killed by signal %d) before ' ...
         'its band was done; nothing was returned. The other workers were stopped; the ' ...
         'next call starts new ones.'], killed(1).pid, killed(1).signal);
end
if ~isempty(dead)
  % Ctrl-C at a terminal reaches the workers too, and they quit.
  why = sprintf('worker process %d quit with exit status %d, as the workers do on Ctrl-C', ...
                dead(1).pid, dead(1).status);
else
  why = sprintf('the call was interrupted, or parcellfun failed: %s', err.message);
end
error('vecspan_tiled:workersStopped', ...
      ['vecspan_tiled: the parcellfun workers stopped before every band was done (%s); ' ...
       'nothing was returned, and the workers were stopped.'], why);
end

function [mags, dirs] = run_parcellfun(bands, positional, want_direction, options)
% The chunk's bands on the parallel package's worker processes.
fun = @(band) vecspan(double(band), positional{:});
n = numel(bands);
nworkers = min(options.workers, n);
nout = 1 + want_direction;
% A worker's error reaches the caller only as "could not receive result",
% or with a stale text in the error handler, so a failed band comes back
% marked as a struct and is computed again by the caller.
if want_direction
  on_error = @(err, varargin) deal(err, []);
else
  on_error = @(err, varargin) err;
end
% Where the package's primitives are there, stream_parcellfun runs all
% bands instead; this is for versions without them.
try
  columns = cell(1, nout);
  [columns{:}] = parcellfun(nworkers, fun, bands, ...
    'UniformOutput', false, 'ErrorHandler', on_error, 'VerboseLevel', 0);
  results = [columns{:}];
catch err
  % Errors inside a worker went to the handler; this one is the package's.
  lost_workers(err);
end
mags = results(:, 1);
dirs = cell(n, 1);
if want_direction
  dirs = results(:, 2);
end
end

function [mags, dirs] = run_parfor(bands, positional, want_direction, options)
% The chunk's bands in a parfor loop; indexing the sliced bands{j} sends each
% worker only its own bands.
n = numel(bands);
most = options.workers;
mags = cell(n, 1);
dirs = cell(n, 1);
if want_direction
  parfor (j = 1:n, most)
    [band_magnitude, band_direction] = vecspan(bands{j}, positional{:});
    mags{j} = band_magnitude;
    dirs{j} = band_direction;
  end
else
  parfor (j = 1:n, most)
    mags{j} = vecspan(bands{j}, positional{:});
  end
end
end

function servers = cluster_servers(options)
% The servers among the 'Cluster' connections, with their names and their
% processes: each runs its bands with parcellfun on as many processes as
% network_set (connections, 'nlocaljobs', N) gave it, or on all its cores.
if ~isempty(options.workers)
  error('vecspan_tiled:badOption', ...
        ['vecspan_tiled: ''Workers'' does not go with ''Cluster''; set the processes of ' ...
         'each server with network_set (connections, ''nlocaljobs'', N).']);
end
if ~strcmp(options.parallel, 'auto')
  error('vecspan_tiled:badOption', ...
        'vecspan_tiled: ''Cluster'' runs the bands on its servers; ''Parallel'' may only be ''auto'' with it.');
end
try
  info = network_get_info(options.cluster);
catch err
  error('vecspan_tiled:clusterServer', ...
        'vecspan_tiled: the ''Cluster'' connections cannot be used (%s); connect again with pconnect.', ...
        err.message);
end
index = find(~[info.local_machine]);
if isempty(index)
  error('vecspan_tiled:badOption', 'vecspan_tiled: the ''Cluster'' connections hold no server.');
end
info = info(index);
servers.connections = options.cluster(index);
servers.names = {info.peername};
servers.open = [info.open];
servers.processes = [info.nlocaljobs];
unset = servers.processes == 0;
servers.processes(unset) = [info(unset).nproc];
end

function check_servers(servers)
% Before any band goes out: every server is connected and calls the MEX file
% when it calls vecspan.
for k = 1:numel(servers.names)
  if ~servers.open(k)
    error('vecspan_tiled:clusterServer', ...
          'vecspan_tiled: the connection to server ''%s'' is closed; connect again with pconnect.', ...
          servers.names{k});
  end
  try
    found = rfeval(@() exist('vecspan'), 1, [], servers.connections(k)); %#ok<EXIST>
  catch err
    error('vecspan_tiled:clusterServer', 'vecspan_tiled: server ''%s'' does not answer (%s).', ...
          servers.names{k}, err.message);
  end
  if found{1} ~= 3
    error('vecspan_tiled:clusterServer', ...
          ['vecspan_tiled: server ''%s'' cannot find the vecspan MEX file (exist (''vecspan'') ' ...
           'is %d there); put its folder on the server''s path, e.g. ' ...
           'reval (''addpath (''''/shared/vecspan'''')'', connections).'], servers.names{k}, found{1});
  end
end
end

function [mags, dirs] = run_cluster(bands, positional, want_direction, options)
% The chunk's bands on the cluster's servers. Each server gets as many bands
% at a time as it has processes and runs them with parcellfun, as netcellfun
% would hand them out; but the wait for results is ours, in steps of a
% second, so that Ctrl-C is seen within one, and a server that fails is known
% by name.
servers = options.cluster;
fun = @(band) vecspan(double(band), positional{:});
if want_direction
  on_error = @(err, varargin) deal(err, []);
else
  on_error = @(err, varargin) err;
end
remote = @(processes, fun, on_error, some) parcellfun(processes, fun, some, ...
  'UniformOutput', false, 'ErrorHandler', on_error, 'VerboseLevel', 0);
nout = 1 + want_direction;
n = numel(bands);
mags = cell(n, 1);
dirs = cell(n, 1);
nservers = numel(servers.names);
jobs = cell(1, nservers);
busy = false(1, nservers);
next = 1;
% Bands still out would answer into the next call: when the chunk ends
% early, by an error or Ctrl-C, the connections are closed.
state = containers.Map({'done'}, {false});
cleanup = onCleanup(@() close_unless_done(state, servers.connections)); %#ok<NASGU>
while next <= n || any(busy)
  for k = find(~busy)
    if next > n
      break
    end
    jobs{k} = next:min(next + servers.processes(k) - 1, n);
    next = jobs{k}(end) + 1;
    busy(k) = true;
    try
      rfeval(remote, servers.processes(k), fun, on_error, bands(jobs{k}), nout, [], ...
             servers.connections(k));
    catch err
      cluster_failure(servers, k, err);
    end
  end
  waiting = find(busy);
  try
    % (select_sockets takes whole seconds.)
    ready = waiting(select_sockets(servers.connections(waiting), 1));
  catch err
    cluster_failure(servers, waiting, err);
  end
  for k = ready
    try
      out = precv(servers.connections(k));
    catch err
      cluster_failure(servers, k, err);
    end
    mags(jobs{k}) = out{1};
    if want_direction
      dirs(jobs{k}) = out{2};
    end
    busy(k) = false;
  end
end
state('done') = true;
end

function close_unless_done(state, connections)
if ~state('done')
  try
    sclose(connections);
  catch %#ok<CTCH>
  end
end
end

function cluster_failure(servers, candidates, err)
% Ends the call for a server that failed; select_sockets names it by its
% place among the connections it watched.
where = regexp(err.message, 'server with index (\d+)', 'tokens', 'once');
if ~isempty(where) && str2double(where{1}) <= numel(candidates)
  candidates = candidates(str2double(where{1}));
end
names = sprintf(', ''%s''', servers.names{candidates});
if isscalar(candidates)
  who = ['server ' names(3:end)];
else
  who = ['one of the servers ' names(3:end)];
end
error('vecspan_tiled:clusterServer', ...
      ['vecspan_tiled: %s failed during the run (%s); nothing was returned. ' ...
       'The connections are closed: connect again with pconnect.'], who, err.message);
end

function source = byte_copy(image)
% The image as uint8 when that holds every value with its bits, else the
% image itself. A look at the first values spares the full test for most
% images that are not 8-bit.
source = image;
if ~isreal(image) || isempty(image)
  return
end
head = image(1:min(numel(image), 4096));
if any(head ~= fix(head) | head < 0 | head > 255)
  return
end
bytes = uint8(image);  % rounds and saturates; NaN becomes 0
if ~isequal(bytes, image)
  return
end
zero = image(bytes == 0);
if any(1 ./ zero < 0)  % -0 would come back as +0
  return
end
source = bytes;
end

function [m, d] = band_result(band, positional, want_direction)
% vecspan on one band, with as many outputs as the caller wants.
d = [];
if want_direction
  [m, d] = vecspan(band, positional{:});
else
  m = vecspan(band, positional{:});
end
end

function n = chunk_bands(workers, band_bytes)
% Bands per chunk for workers: two per worker, so that none waits long for
% the others at the end of a chunk, and more while the chunk's bands and
% results stay within 64 MB, since each chunk costs a round trip to the
% workers (some 50 ms with parcellfun).
n = max(2 * workers, floor(64 * 2^20 / band_bytes));
end

function tf = beyond_counts(image)
% Whether vecspan refuses the image's size: it counts rows, columns,
% channels, rows * columns and all elements in 32-bit signed integers. The
% zero-row slice cannot show this (its counts are 0), and the outputs of
% such an image could be larger than the machine.
limit = 2147483647;
dims = size(image);
dims(end + 1:3) = 1;
tf = any(dims(1:3) > limit) || dims(1) * dims(2) > limit || prod(dims(1:3)) > limit;
end

function end_early(state)
% The call's cleanup, which does something only when the call did not get
% to its end.
if state('line') > 0
  fprintf(2, '\n');
end
if state('stop_workers')
  stop_workers();
end
end

function stop_workers()
% Ends the parallel package's worker processes, busy or not; parcellfun
% starts new ones when it is next called.
try
  parcellfun_set_nproc(0);
catch %#ok<CTCH>
end
end

function dead = dead_children()
% Octave processes started by this one that have ended and not yet been
% reaped, with how they ended (a signal, or else an exit status): the
% workers that parcellfun lost. Linux only; elsewhere none are found.
dead = struct('pid', {}, 'signal', {}, 'status', {});
names = {};
if exist('/proc/self/stat', 'file')
  names = readdir('/proc');  % names only: entries may vanish meanwhile
end
me = getpid();
for e = 1:numel(names)
  pid = str2double(names{e});
  if isnan(pid)
    continue
  end
  try
    text = fileread(sprintf('/proc/%d/stat', pid));
  catch %#ok<CTCH>
    continue  % gone meanwhile
  end
  % Fields after the name in parentheses: state, parent, ...; the 52nd
  % field of the line is the exit status as waitpid reports it.
  name_end = find(text == ')', 1, 'last');
  fields = strsplit(strtrim(text(name_end + 2:end)), ' ');
  if numel(fields) < 50 || ~strcmp(fields{1}, 'Z') || str2double(fields{2}) ~= me ...
      || ~strncmp(text(find(text == '(', 1) + 1:end), 'octave', 6)
    continue
  end
  status = str2double(fields{50});
  dead(end + 1) = struct('pid', pid, 'signal', mod(status, 128), ...
                         'status', mod(floor(status / 256), 256)); %#ok<AGROW>
end
end

function show_progress(state, setting, started, done, total)
% Rewrites the progress line after DONE of TOTAL bands, at most once a
% second but always at the end; with 'auto', starts it only when the run is
% expected to take more than a few seconds.
if isequal(setting, false)
  return
end
elapsed = toc(started);
previous = state('line');
if previous == 0 && ~isequal(setting, true)
  expected = elapsed * total / max(done, 1);
  if done == total || elapsed < 1 || expected < 5
    return
  end
end
if done > 0 && done < total && elapsed - state('written') < 1
  return
end
state('written') = elapsed;
if done == total
  text = sprintf('vecspan_tiled: %d of %d bands in %s', done, total, clock_text(elapsed));
elseif done == 0
  text = sprintf('vecspan_tiled: %d of %d bands', done, total);
else
  left = elapsed * (total - done) / done;
  text = sprintf('vecspan_tiled: %d of %d bands, %s elapsed, about %s left', ...
                 done, total, clock_text(elapsed), clock_text(left));
end
% In a terminal a carriage return goes back to the start of the line;
% MATLAB's command window takes backspaces instead.
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  back = '\r';
else
  back = repmat('\b', 1, previous);
end
pad = repmat(' ', 1, max(0, previous - numel(text)));
fprintf(2, [back '%s%s'], text, pad);
if done == total
  fprintf(2, '\n');
  state('line') = 0;
else
  state('line') = numel(text) + numel(pad);
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  fflush(stderr);
end
end

function text = clock_text(seconds)
% m:ss, or h:mm:ss from an hour on.
seconds = round(seconds);
if seconds >= 3600
  text = sprintf('%d:%02d:%02d', floor(seconds / 3600), floor(mod(seconds, 3600) / 60), ...
                 mod(seconds, 60));
else
  text = sprintf('%d:%02d', floor(seconds / 60), mod(seconds, 60));
end
end

function say_serial_once()
% 'auto' found no way to run workers: the bands run in this process. Said
% once per session, not at every call.
persistent said
if isempty(said)
  said = true;
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    how = ['load the parallel package (pkg load parallel; install it first if needed: ' ...
           'the Debian package octave-parallel, or pkg install -forge parallel)'];
  else
    how = 'open a parallel pool (parpool)';
  end
  warning('vecspan_tiled:serial', ...
          ['vecspan_tiled: no parallel workers are available, so the bands run one after ' ...
           'another in this process; for workers, %s. ''Parallel'', ''off'' asks for this ' ...
           'without the warning.'], how);
end
end

function options = parse_options(args, position)
% Name/value pairs; position is the argument number of args{1}, for messages.
options = struct('band_height', [], 'parallel', 'auto', 'workers', [], 'progress', 'auto', ...
                 'cluster', []);
for k = 1:2:numel(args)
  name = args{k};
  if ~is_text(name)
    error('vecspan_tiled:badOption', ...
          'vecspan_tiled: argument %d must be an option name, not a %s.', ...
          position + k - 1, class(name));
  end
  name = char(name);
  if k == numel(args)
    error('vecspan_tiled:badOption', 'vecspan_tiled: option ''%s'' needs a value.', name);
  end
  value = args{k + 1};
  switch lower(name)
    case 'bandheight'
      options.band_height = positive_integer(value, 'BandHeight');
    case 'workers'
      options.workers = positive_integer(value, 'Workers');
    case 'parallel'
      choices = {'off', 'parcellfun', 'parfor', 'auto'};
      if ~is_text(value) || ~any(strcmpi(char(value), choices))
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Parallel'' must be ''off'', ''parcellfun'', ''parfor'' or ''auto''.');
      end
      options.parallel = lower(char(value));
    case 'cluster'
      if ~isa(value, 'pconnections')
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Cluster'' must be the connections that pconnect returns.');
      end
      options.cluster = value;
    case 'progress'
      if is_text(value) && strcmpi(char(value), 'auto')
        options.progress = 'auto';
      elseif (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) ...
          && (value == 0 || value == 1)
        options.progress = logical(value);
      else
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Progress'' must be true, false or ''auto''.');
      end
    otherwise
      error('vecspan_tiled:unknownOption', ...
            ['vecspan_tiled: unknown option ''%s'' (the options are ''BandHeight'', ' ...
             '''Cluster'', ''Parallel'', ''Progress'' and ''Workers'').'], name);
  end
end
end

function value = positive_integer(value, name)
if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || ~isfinite(value) ...
    || value < 1 || value ~= fix(value)
  error('vecspan_tiled:badOption', 'vecspan_tiled: ''%s'' must be a positive integer.', name);
end
value = double(full(value));
end

function [mode, workers, fell_back] = resolve_parallel(options)
% The backend and the number of workers. fell_back: 'auto' chose 'off' only
% because no workers could be had, on a machine that has several cores.
if ~isempty(options.cluster)
  mode = 'cluster';
  workers = sum(options.cluster.processes);
  fell_back = false;
  return
end
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
have_parcellfun = in_octave && exist('parcellfun') == 2; %#ok<EXIST>
have_parfor = ~in_octave && exist('gcp') == 2; %#ok<EXIST>
mode = options.parallel;
workers = options.workers;
many = ~isempty(workers) && workers > 1;
fell_back = false;
if strcmp(mode, 'auto')
  mode = 'off';
  if have_parcellfun
    mode = 'parcellfun';
  elseif ~in_octave && (open_pool_size() > 0 || (many && have_parfor))
    mode = 'parfor';
  elseif many
    refuse_workers(sprintf('''Workers'', %d', workers), in_octave);
  else
    fell_back = cores() > 1;
  end
end
if strcmp(mode, 'parcellfun') && ~have_parcellfun
  refuse_workers('''Parallel'', ''parcellfun''', in_octave);
end
if strcmp(mode, 'parfor') && many && ~have_parfor
  refuse_workers(sprintf('''Parallel'', ''parfor'' with ''Workers'', %d', workers), in_octave);
end

if isempty(workers)
  switch mode
    case 'parcellfun'
      workers = nproc();
    case 'parfor'
      workers = open_pool_size();
      if workers == 0
        workers = cores();
      end
      if in_octave
        workers = 1;  % Octave's parfor is a plain loop
      end
    otherwise
      workers = 1;
  end
end
end

function refuse_workers(what, in_octave)
% Workers were asked for and there is no way to run them.
if in_octave
  error('vecspan_tiled:notAvailable', ...
        ['vecspan_tiled: %s needs worker processes, which GNU Octave runs with its ' ...
         'parallel package: load it with pkg load parallel (install it first if needed: ' ...
         'the Debian package octave-parallel, or pkg install -forge parallel). Octave''s ' ...
         'parfor is a plain loop.'], what);
end
error('vecspan_tiled:notAvailable', ...
      ['vecspan_tiled: %s needs parallel workers: MATLAB''s Parallel Computing ' ...
       'Toolbox (parpool).'], what);
end

function n = cores()
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  n = nproc();
else
  n = maxNumCompThreads();
end
end

function n = open_pool_size()
% Workers of MATLAB's open parallel pool; 0 when none is open (or in Octave).
n = 0;
if exist('OCTAVE_VERSION', 'builtin') == 0 && exist('gcp') == 2 %#ok<EXIST>
  pool = gcp('nocreate');
  if ~isempty(pool)
    n = pool.NumWorkers;
  end
end
end

function tf = is_text(x)
tf = (ischar(x) && (isrow(x) || isempty(x))) || (isstring(x) && isscalar(x));
end

%!shared same_bits, rgb, gray, cases
%! same_bits = @(a, b) strcmp (class (a), class (b)) && isreal (a) == isreal (b) ...
%!   && isequal (size (a), size (b)) ...
%!   && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
%! rand ("twister", 5);
%! rgb = 255 * rand (23, 17, 3);
%! rgb(4, 5, :) = NaN;                        # a few windows without a pair
%! gray = double (randi ([0 255], 19, 26));
%! # image, positional arguments; each case runs at several band heights
%! cases = {rgb,  {};
%!          rgb,  {1};
%!          rgb,  {3};
%!          rgb,  {5};
%!          rgb,  {5, 2};
%!          rgb,  {5.9, 1.7};                 # truncated as vecspan does
%!          rgb,  {3, -2};
%!          rgb,  {7, Inf};
%!          gray, {3};
%!          gray, {5, 3};
%!          complex(rgb, 1), {3}};

%!assert (! isempty (strfind (evalc ("help vecspan_tiled"), "bit for bit")))

%!test  # every band height, both outputs and one, against one vecspan call
%! for c = 1:rows (cases)
%!   [image, args] = cases{c, :};
%!   mask = 3;
%!   if (numel (args) >= 1)
%!     mask = fix (args{1});
%!   end
%!   [m, d] = vecspan (image, args{:});
%!   for h = unique ([1, 2, max(mask - 1, 1), mask, 7, rows(image) - 1, rows(image) + 5])
%!     [mt, dt] = vecspan_tiled (image, args{:}, "BandHeight", h, "Parallel", "off");
%!     assert (same_bits (mt, m) && same_bits (dt, d), "case %d, band height %d: two outputs", c, h);
%!     mt = vecspan_tiled (image, args{:}, "BandHeight", h, "Parallel", "off");
%!     assert (same_bits (mt, m), "case %d, band height %d: one output", c, h);
%!   end
%! end

%!test  # the parfor branch (a plain loop in Octave) and the default band height
%! big = 255 * rand (150, 12, 3);
%! [m, d] = vecspan (big, 5, 1);
%! [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "parfor", "BandHeight", 4);
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! mt = vecspan_tiled (big, 5, 1, "Parallel", "parfor", "Workers", 1, "BandHeight", 7);
%! assert (same_bits (mt, m));
%! [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "off");  # 64-row bands
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! ans = [];
%! vecspan_tiled (big, 5, 1, "parallel", "OFF", "bandheight", 9);  # no output: ans
%! assert (same_bits (ans, m));

%!test  # images smaller than a band, than the window, and empty ones
%! small = {255 * rand(2, 2, 3), 255 * rand(4, 9), zeros(0, 5, 3), zeros(5, 0), ...
%!          zeros(6, 4, 0), 255 * rand(9, 1, 2)};
%! for k = 1:numel (small)
%!   for h = [1, 3, 100]
%!     [m, d] = vecspan (small{k}, 5);
%!     [mt, dt] = vecspan_tiled (small{k}, 5, "BandHeight", h, "Parallel", "off");
%!     assert (same_bits (mt, m) && same_bits (dt, d), "image %d, band height %d", k, h);
%!   end
%! end

%!test  # vecspan's refusals come through unchanged, first failing test first
%! bad = {{uint8(rgb)};
%!        {single(rgb), 2};                   # the image message comes first
%!        {rgb, 2};
%!        {rgb, 0.5};
%!        {rgb, [3 3]};
%!        {rgb, int32(3)};
%!        {rgb, complex(3, 0)};
%!        {rgb, NaN};
%!        {rgb, 3, [0 1]};
%!        {rgb, 3, NaN};
%!        {rgb, 2, NaN};                      # only the mask message
%!        {ones(4, 4, 2, 2)};
%!        {ones(4, 4, 2, 2), 3, [1 2]};       # only the s message
%!        {sparse(gray)};
%!        {zeros(1001, 1001), 1001};          # scratch that cannot be had
%!        # beyond the 32-bit counts with no element at all: the outputs
%!        # alone would take 17 GB
%!        {zeros(65536, 32768, 0)};
%!        {zeros(46341, 46341, 0)};           # rows * cols just past the limit
%!        {zeros(1, 2^31, 0)};
%!        {zeros(2^31, 1, 0)};
%!        {zeros(0, 2^31)};
%!        {zeros(46341, 46341, 0), 2};        # the mask message comes first
%!        {zeros(46341, 46341, 0), 3, NaN};   # and the s message
%!        {zeros(65536, 32768, 0, 2)}};       # the dimension count comes first
%! for k = 1:numel (bad)
%!   expected = "";
%!   try
%!     vecspan (bad{k}{:});
%!   catch err
%!     expected = err.message;
%!   end
%!   assert (! isempty (expected), "case %d: vecspan accepted it", k);
%!   for h = {{}, {"BandHeight", 2}, {"BandHeight", 100}}
%!     got = "";
%!     try
%!       vecspan_tiled (bad{k}{:}, h{1}{:}, "Parallel", "off");
%!     catch err
%!       got = err.message;
%!     end
%!     assert (strcmp (got, expected), "case %d: got '%s', expected '%s'", k, got, expected);
%!   end
%! end
%!error <At least one input argument required> vecspan_tiled ()
%!error <Input image should be double> vecspan_tiled (uint8 (ones (9)), "BandHeight", 2)
%!error <Input mask must be an odd integer> vecspan_tiled (ones (9), 4, "BandHeight", 2)
%!error <Input image must be full, not sparse> vecspan_tiled (sparse (ones (9)), "BandHeight", 2)
%!error <Not enough memory for mask 1001> vecspan_tiled (zeros (1001, 1001), 1001, "BandHeight", 300, "Parallel", "off")

%!test  # bad options: a message of its own
%! opts = {{"Foo", 1},                   "unknown option 'Foo'";
%!         {"BandHeight"},               "option 'BandHeight' needs a value";
%!         {"BandHeight", 0},            "'BandHeight' must be a positive integer";
%!         {"BandHeight", -3},           "'BandHeight' must be a positive integer";
%!         {"BandHeight", 2.5},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", NaN},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", Inf},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", [4 4]},        "'BandHeight' must be a positive integer";
%!         {"BandHeight", "8"},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", 4i},           "'BandHeight' must be a positive integer";
%!         {"Workers", 0},               "'Workers' must be a positive integer";
%!         {"Parallel", "sometimes"},    "'Parallel' must be 'off', 'parcellfun', 'parfor' or 'auto'";
%!         {"Parallel", 1},              "'Parallel' must be 'off', 'parcellfun', 'parfor' or 'auto'";
%!         {"Progress", "yes"},          "'Progress' must be true, false or 'auto'";
%!         {"Progress", 2},              "'Progress' must be true, false or 'auto'";
%!         {"Progress", [true true]},    "'Progress' must be true, false or 'auto'";
%!         {"Cluster", {"localhost"}},   "'Cluster' must be the connections that pconnect returns";
%!         {"Parallel", "parfor", "Workers", 2}, "Octave's parfor is a plain loop";
%!         {3, 0, 4},                    "argument 4 must be an option name, not a double"};
%! for k = 1:rows (opts)
%!   try
%!     vecspan_tiled (rgb, opts{k, 1}{:});
%!     error ("case %d: accepted", k);
%!   catch err
%!     assert (strncmp (err.message, "vecspan_tiled: ", 15), "case %d: %s", k, err.message);
%!     assert (! isempty (strfind (err.message, opts{k, 2})), "case %d: %s", k, err.message);
%!   end
%! end

%!test  # workers asked for without the parallel package: refused, never run serially
%! loaded = exist ("parcellfun") == 2;
%! if (loaded)
%!   pkg unload parallel
%! end
%! unwind_protect
%!   for asked = {{"Parallel", "parcellfun"}, {"Workers", 8}, {"Workers", 2, "Parallel", "auto"}}
%!     try
%!       vecspan_tiled (rgb, asked{1}{:}, "BandHeight", 4);
%!       error ("%s without the parallel package: accepted", asked{1}{1});
%!     catch err
%!       assert (err.identifier, "vecspan_tiled:notAvailable");
%!       assert (! isempty (strfind (err.message, "pkg load parallel")), err.message);
%!       assert (! isempty (strfind (err.message, "octave-parallel")), err.message);
%!     end
%!   end
%!   # 'auto' falls back, says so once per session, and only when it tiles
%!   clear vecspan_tiled                     # forgets that it has said so
%!   [m, d] = vecspan (rgb, 3);
%!   lastwarn ("");
%!   mt = vecspan_tiled (rgb, 3, "BandHeight", 100);   # one band: nothing to say
%!   assert (lastwarn (), "");
%!   for k = 1:2
%!     lastwarn ("");
%!     text = evalc ("[mt, dt] = vecspan_tiled (rgb, 3, 'BandHeight', 4);");
%!     assert (same_bits (mt, m) && same_bits (dt, d));
%!     assert (isempty (strfind (text, "pkg load parallel")) == (k > 1 || nproc () == 1), text);
%!     [~, id] = lastwarn ();
%!     if (k == 1 && nproc () > 1)
%!       assert (id, "vecspan_tiled:serial");
%!     else
%!       assert (id, "");
%!     end
%!   end
%! unwind_protect_cleanup
%!   if (loaded)
%!     pkg load parallel
%!   end
%! end_unwind_protect

%!test  # progress: on request, a line rewritten in place on stderr; short calls print nothing
%! [m, d] = vecspan (rgb, 3);
%! text = evalc ("[mt, dt] = vecspan_tiled (rgb, 3, 'BandHeight', 5, 'Parallel', 'off', 'Progress', true);");
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! lines = strsplit (text, "\r");
%! assert (lines{1}, "");
%! assert (regexp (lines{2}, '^vecspan_tiled: 0 of 5 bands *$'), 1, lines{2});
%! for k = 3:numel (lines) - 1                 # at most one a second
%!   assert (regexp (lines{k}, '^vecspan_tiled: [1-4] of 5 bands, 0:\d\d elapsed, about \d+:\d\d left *$'), 1, lines{k});
%! end
%! assert (regexp (lines{end}, '^vecspan_tiled: 5 of 5 bands in 0:\d\d *\n$'), 1, lines{end});
%! for setting = {{}, {"Progress", "auto"}, {"Progress", false}, {"progress", 0}}
%!   text = evalc ("mt = vecspan_tiled (rgb, 3, 'BandHeight', 5, 'Parallel', 'off', setting{1}{:});");
%!   assert (text, "");
%!   assert (same_bits (mt, m));
%! end

%!test  # two worker processes with parcellfun, when the parallel package is there
%! try
%!   pkg load parallel
%! catch
%!   printf ("vecspan_tiled: parallel package not installed, parcellfun not tested\n");
%!   return;
%! end
%! unwind_protect
%!   for c = [1, 5, 10, 11]
%!     [image, args] = cases{c, :};
%!     [m, d] = vecspan (image, args{:});
%!     for h = [1, 4, 10]
%!       [mt, dt] = vecspan_tiled (image, args{:}, "BandHeight", h, "Workers", 2, ...
%!                                 "Parallel", "parcellfun");
%!       assert (same_bits (mt, m) && same_bits (dt, d), "case %d, band height %d", c, h);
%!       mt = vecspan_tiled (image, args{:}, "BandHeight", h, "Workers", 2);  # auto
%!       assert (same_bits (mt, m), "case %d, band height %d: one output", c, h);
%!     end
%!   end
%!   # many bands for few workers
%!   big = 255 * rand (150, 12, 3);
%!   [m, d] = vecspan (big, 5, 1);
%!   [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "parcellfun", "Workers", 3, "BandHeight", 11);
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   # bands that fail on the workers are computed again here: vecspan's message
%!   for nout = 1:2
%!     try
%!       out = cell (1, nout);
%!       [out{:}] = vecspan_tiled (zeros (1001, 1001), 1001, "BandHeight", 100, "Workers", 2);
%!       error ("huge mask on workers: accepted");
%!     catch err
%!       assert (err.message, "vecspan: Not enough memory for mask 1001: it needs 8.05e+12 bytes of scratch.");
%!     end
%!   end
%! unwind_protect_cleanup
%!   pkg unload parallel
%! end_unwind_protect

%!test  # with parcellfun the caller holds about one band, whatever the band height
%! if (! exist ("/proc/self/clear_refs", "file"))
%!   printf ("vecspan_tiled: no /proc/self/clear_refs, the caller's memory not tested\n");
%!   return;
%! end
%! try
%!   pkg load parallel
%! catch
%!   printf ("vecspan_tiled: parallel package not installed, the caller's memory not tested\n");
%!   return;
%! end
%! kb = @(field) str2double (regexp (fileread ("/proc/self/status"), [field ":\\s*(\\d+)"], "tokens", "once"){1});
%! unwind_protect
%!   image = 255 * rand (1200, 400, 3);        # not bytes: sent as doubles
%!   [m, d] = vecspan (image, 5);
%!   vecspan_tiled (image(1:40, :, :), 5, "BandHeight", 5, "Workers", 4);  # starts the workers
%!   before = kb ("VmRSS");
%!   fid = fopen ("/proc/self/clear_refs", "w");  # the peak starts again from here
%!   fputs (fid, "5");
%!   fclose (fid);
%!   [mt, dt] = vecspan_tiled (image, 5, "BandHeight", 1, "Workers", 4, "Progress", false);
%!   added = (kb ("VmHWM") - before) * 1024;
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   # every band with its halo and its results at once would be 92 MB more
%!   outputs = 2 * numel (m) * 8;
%!   assert (added < outputs + 16 * 2^20, "the caller grew by %.0f MB", added / 2^20);
%! unwind_protect_cleanup
%!   pkg unload parallel
%! end_unwind_protect

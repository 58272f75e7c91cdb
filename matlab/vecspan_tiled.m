function [magnitude, direction] = vecspan_tiled(image, varargin)
% VECSPAN_TILED  VECSPAN over bands of the image, optionally on several processes.
%
%   MAGNITUDE = VECSPAN_TILED (IMAGE)
%   MAGNITUDE = VECSPAN_TILED (IMAGE, MASK)
%   MAGNITUDE = VECSPAN_TILED (IMAGE, MASK, S)
%   [MAGNITUDE, DIRECTION] = VECSPAN_TILED (IMAGE, ...)
%   [...] = VECSPAN_TILED (..., NAME, VALUE, ...)
%
%   Splits IMAGE into bands of columns (each with a halo of (MASK-1)/2
%   columns on either side), calls VECSPAN on each band, serially or on
%   worker processes, and puts the results together: bit for bit what
%   VECSPAN (IMAGE, MASK, S) gives, for every band size and number of
%   workers. It shows progress on long runs, Ctrl-C stops it, and several
%   cores speed it up; for small images or on one core VECSPAN itself is as
%   fast.
%
%   Inputs
%     IMAGE, MASK, S  as for VECSPAN, with its defaults (MASK 3, S 0) and its
%                     refusals; a text in place of MASK or S starts the options.
%
%   Options (case-insensitive)
%     'Parallel'    'auto' (default), 'fork', 'parcellfun', 'parfor',
%                   'parfor-files', 'off'. 'auto': in Octave on Linux
%                   (outside the GUI) workers forked from this process, no
%                   package needed; else parcellfun when the parallel
%                   package is loaded; in MATLAB 'parfor' (bands by
%                   parfor's own transfer) when a pool is open or 'Workers'
%                   asks for more than one; else 'off'. 'parfor-files', by
%                   name only: the image and results through files in
%                   tempdir (untested under MATLAB).
%     'Workers'     processes; default: as many as are expected to pay
%                   (none for a short call), up to nproc.
%     'BandWidth'   columns per band (every backend splits the image into
%                   bands of columns); default four bands per worker, at
%                   least 64 columns (three with 'fork', in widths 3:2:1),
%                   >= 4 * MASK. 'BandHeight' is its old name, still
%                   accepted: the later of the two given wins.
%     'Progress'    'auto' (default: on for a call expected to take > 5 s,
%                   from its start when its size says so), true or false.
%                   One line on stderr, rewritten in place.
%     'KeepWorkers' false (default) or true: parcellfun's workers kept for
%                   the next call; free them with parcellfun_set_nproc (0).
%     'Cluster'     Octave: the connections pconnect returns; the bands go to
%                   those servers, whose workers each connection keeps for
%                   its next calls (see docs/large-images.md).
%
%   Outputs
%     MAGNITUDE, DIRECTION  as for VECSPAN (DIRECTION only when asked for).
%
%   Example (Octave on Linux: forked workers, no package to load)
%     rgb = 255 * rand (4000, 3000, 3);
%     [m, d] = vecspan_tiled (rgb, 5, 1);   % same bits as vecspan (rgb, 5, 1)
%   MATLAB: parpool first, then the same call.
%
%   Errors and what to do
%     Bad IMAGE, MASK or S: VECSPAN's own message before anything is
%       allocated (see HELP VECSPAN: double (img) for 8-bit data, double (img)
%       / 257 for 16-bit, im2double (img) * 255; VECSPAN_TILED (IMAGE, MASK,
%       S, NAME, VALUE) in that order).
%     "vecspan_tiled: ..." for bad options says what is wrong with which.
%     vecspan_tiled:notAvailable  workers asked for where none can run: the
%       message says what to load or install (pkg load parallel, Debian
%       octave-parallel; in MATLAB the Parallel Computing Toolbox).
%     vecspan_tiled:workerDied, vecspan_tiled:worker  a worker was killed
%       (often by the system for memory: fewer 'Workers'), hung, or sent
%       something else than results (another vecspan on its path).
%     vecspan_tiled:clusterServer, vecspan_tiled:interrupted  a server
%       failed, lacks vecspan on its path, reported that an earlier
%       command failed there (a mis-quoted reval), or the call was
%       interrupted; connect again with pconnect.
%     A band that fails on a worker is computed again here, so that its
%     error is VECSPAN's own. Nothing is returned after an error or Ctrl-C,
%     and no worker is left.
%
%   Memory: the caller holds the image, the outputs and a band or so; each
%   worker a band, its results and VECSPAN's scratch. Forked workers pass
%   their results through memory shared with the caller, given back band
%   by band as it copies them: the memory available must hold all results
%   and the outputs (32 bytes a pixel with two outputs), else 'auto' takes
%   another way.
%
%   Large images in Octave on Linux: start Octave with
%   GLIBC_TUNABLES=glibc.malloc.hugetlb=1 in its environment (glibc 2.35 or
%   later), which puts large arrays on huge pages. Forked workers then
%   start and fill their arrays faster: 12 MP RGB on 15 processes was 9.0x
%   as fast as one VECSPAN call at MASK 3 instead of 7.3x, 11.4x at MASK 5
%   instead of 9.1x.
%
%   What has run where: every path in Octave on Linux ('parfor' and
%   'parfor-files' as Octave's plain loop); under MATLAB none has run yet,
%   which is why 'auto' there takes 'parfor', not 'parfor-files'.
%
%   More in docs/large-images.md of the sources: every option in full,
%   memory, interruption, errors, clusters (starting, finding and stopping
%   servers), and how it scales; docs/matlab.md for MATLAB.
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
options = tiled_options(varargin(npos + 1:end), npos + 2);
if ~isempty(options.cluster)
  options.cluster = run_cluster('servers', options);
end
asked = options;
[options.parallel, options.workers, fell_back] = resolve_parallel(options);

want_direction = nargout >= 2;
rows = size(image, 1);
cols = size(image, 2);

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
  % Forked workers need memory for all results beside the outputs
  % (private/run_forked), which is looked at only once workers are to run;
  % where there is too little, 'auto' takes what it would take without them.
  for attempt = 1:2
    short = false;
    if isempty(asked.workers) && any(strcmp(options.parallel, {'fork', 'parcellfun'})) ...
        && ~options.keep_workers
      most_workers = options.workers;
      [options.workers, short] = default_workers(numel(image), mask, most_workers, ...
                                                 strcmp(options.parallel, 'fork'));
      if options.workers == 1 && strcmp(asked.parallel, 'auto')
        % Bands one after another cost some 10 % over one call on the whole
        % image; that buys progress and Ctrl-C between bands, which a short
        % call does not need.
        options.parallel = 'off';
        short = short && isempty(options.band_width) && ~isequal(options.progress, true);
      else
        % Asked for by name: one worker would only add its start to a serial
        % run, two at least share the bands.
        options.workers = max(options.workers, min(2, most_workers));
        short = false;
      end
    end
    if ~strcmp(options.parallel, 'fork') ...
        || run_forked('fits', 2 * 8 * (1 + want_direction) * rows * cols)
      break
    end
    [options.parallel, options.workers, fell_back] = resolve_parallel(asked, true);
  end
  % Bands of columns: every channel of a band, and a band's own columns of
  % the outputs, are contiguous, so that a band is one cheap copy (or read
  % in place, by forked workers and from parfor's file) and its results go
  % into the outputs as one block.
  [first, last] = column_bands(cols, options, mask);
  nbands = numel(first);
  whole = nbands <= 1 || short;
end

if whole
  results = cell(1, 1 + want_direction);
  [results{:}] = vecspan(image, positional{:});
  magnitude = results{1};
  direction = [];
  if want_direction
    direction = results{2};
  end
  return
end

if fell_back
  say_serial_once();
end

% Band k contributes columns first(k):last(k) and is computed from columns
% lo(k):hi(k), its own and its halo; keep{k} are its own among those.
lo = max(first - half, 1);
hi = min(last + half, cols);
keep = arrayfun(@(k) (first(k):last(k)) - lo(k) + 1, 1:nbands, 'UniformOutput', false);
started = tic;
% What the largest band is expected to take: a worker's patience with it
% before any band is done (private/patience).
expected = vecspan_seconds(numel(image) / cols * max(hi - lo + 1), mask);
job = struct('image', image, 'first', first, 'last', last, 'lo', lo, 'hi', hi, ...
             'keep', {keep}, 'positional', {positional}, 'want_direction', want_direction, ...
             'options', options, 'started', started, 'expected', expected);

% What must be undone when the call ends, at its end or early by an error
% or Ctrl-C: an open progress line, and whatever the backend holds (its
% workers, which may still be computing, their folder or shared memory,
% the cluster's connections), which its 'stop' undoes. A handle object, so
% that the cleanup sees the values of the moment it runs; the backend keeps
% its own entries in it.
backends = struct('off', @run_serial, 'fork', @run_forked, 'parcellfun', @run_parcellfun, ...
                  'parfor', @run_parfor, 'cluster', @run_cluster);
run = backends.(options.parallel);
state = containers.Map({'line', 'written', 'ended', 'run'}, {0, -Inf, false, run});
cleanup = onCleanup(@() finish(state)); %#ok<NASGU>
% The first band may take a while: a call whose size alone says that it is
% long shows the line at once, with that estimate (workers side by side are
% some 25 % slower each).
estimate = vecspan_seconds(numel(image), mask);
if options.workers > 1
  estimate = 1.25 * estimate / options.workers;
end
if ~isequal(options.progress, false) && estimate > 5
  show_progress(state, true, started, 0, nbands, estimate / nbands);
elseif isequal(options.progress, true)
  show_progress(state, true, started, 0, nbands);
end

% Every backend (private/run_<name>.m) has one shape: 'start' gives it the
% job, each 'next' returns the numbers ks of bands done, each band's own
% columns of its results, or 'copied' (already in the outputs, which it
% fills in place) or 'failed' (it failed on a worker), and {the run's time
% per band still to do}, or {} for the time so far per band done; 'stop'
% (the cleanup's) undoes what it holds.
stream = run('start', job, state);
% While the workers compute their first bands: the outputs' pages cost some
% 0.1 s for each 12 MP, which the caller would otherwise spend once it has
% results to put there.
magnitude = zeros(rows, cols);
direction = [];
if want_direction
  direction = zeros(rows, cols);
end
done = 0;
while done < nbands
  [stream, ks, results, per_band] = run('next', stream, magnitude, direction);
  for j = 1:numel(ks)
    k = ks(j);
    if ischar(results{j}) && strcmp(results{j}, 'copied')
      continue
    end
    if ischar(results{j})  % 'failed'
      % Computed again here, where its error, if it persists, is vecspan's own.
      [~, ~, again] = run_serial('next', struct('job', job, 'next', k));
      results{j} = again{1};
    end
    magnitude(:, first(k):last(k)) = results{j}{1};
    if want_direction
      direction(:, first(k):last(k)) = results{j}{2};
    end
    results{j} = [];
  end
  done = done + numel(ks);
  show_progress(state, options.progress, started, done, nbands, per_band{:});
end
state('ended') = true;
end

function [first, last] = column_bands(cols, options, mask)
% 'BandWidth' columns a band when given. Else, for forked workers, three
% bands per worker, in widths 3:2:1, so that the workers, which take the
% bands in order, end about together on narrow ones, and the caller copies
% the results of the wide ones while the narrow ones are computed; for the
% other backends four bands per worker, at least 64 columns, as each band
% costs a round trip. No band narrower than 4 * MASK, so that the halo
% stays small beside it.
width = options.band_width;
workers = options.workers;
unit = cols / (6 * workers);
if isempty(width) && strcmp(options.parallel, 'fork') && unit >= 4 * mask
  widths = unit * [3 * ones(1, workers), 2 * ones(1, workers), ones(1, workers)];
  edges = round(cumsum([0, widths]));
else
  if isempty(width) && strcmp(options.parallel, 'fork')
    width = max(4 * mask, ceil(cols / (3 * workers)));
  elseif isempty(width)
    width = max([ceil(cols / (4 * workers)), 64, 4 * mask]);
  end
  edges = unique([0:width:cols, cols]);
end
first = edges(1:end - 1) + 1;
last = edges(2:end);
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

function finish(state)
% The call's cleanup, however it ends.
if state('line') > 0
  fprintf(2, '\n');  % the progress line of a call that did not get to its end
end
run = state('run');
run('stop', state);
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
    if exist('fork', 'builtin') ~= 0 && exist('/proc/self', 'dir') ~= 0 && isguirunning()
      % Only the GUI keeps this Octave from forking workers.
      how = ['run Octave outside its GUI (octave-cli, or octave --no-gui), where workers ' ...
             'are forked with no package to load, or ' how];
    end
  else
    how = 'open a parallel pool (parpool)';
  end
  warning('vecspan_tiled:serial', ...
          ['vecspan_tiled: no parallel workers are available, so the bands run one after ' ...
           'another in this process; for workers, %s. ''Parallel'', ''off'' asks for this ' ...
           'without the warning.'], how);
end
end

function options = tiled_options(args, position)
% Name/value pairs; position is the argument number of args{1}, for messages.
options = struct('band_width', [], 'parallel', 'auto', 'workers', [], 'progress', 'auto', ...
                 'cluster', [], 'keep_workers', false, 'parfor_files', false);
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
    case {'bandwidth', 'bandheight'}
      % 'BandHeight' is the old name, from when most bands were of rows:
      % one option, so that the later of the two wins, as with any option
      % given twice.
      spelled = 'BandWidth';
      if strcmpi(name, 'BandHeight')
        spelled = 'BandHeight';
      end
      options.band_width = positive_integer(value, spelled);
    case 'workers'
      options.workers = positive_integer(value, 'Workers');
    case 'parallel'
      choices = {'off', 'fork', 'parcellfun', 'parfor', 'parfor-files', 'auto'};
      if ~is_text(value) || ~any(strcmpi(char(value), choices))
        error('vecspan_tiled:badOption', ...
              ['vecspan_tiled: ''Parallel'' must be ''off'', ''fork'', ''parcellfun'', ' ...
               '''parfor'', ''parfor-files'' or ''auto''.']);
      end
      options.parallel = lower(char(value));
      % parfor either way; 'parfor-files' only sends the image and the
      % results through files instead of parfor's own transfer.
      options.parfor_files = strcmp(options.parallel, 'parfor-files');
      if options.parfor_files
        options.parallel = 'parfor';
      end
    case 'cluster'
      if ~isa(value, 'pconnections')
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Cluster'' must be the connections that pconnect returns.');
      end
      options.cluster = value;
    case 'keepworkers'
      if ~((islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) ...
           && (value == 0 || value == 1))
        error('vecspan_tiled:badOption', 'vecspan_tiled: ''KeepWorkers'' must be true or false.');
      end
      options.keep_workers = logical(value);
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
            ['vecspan_tiled: unknown option ''%s'' (the options are ''BandWidth'' ' ...
             '(or ''BandHeight''), ''Cluster'', ''KeepWorkers'', ''Parallel'', ''Progress'' and ' ...
             '''Workers'').'], name);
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

function tf = is_text(x)
% An option name, or what starts the options: a character row or a string.
tf = (ischar(x) && (isrow(x) || isempty(x))) || (isstring(x) && isscalar(x));
end

function [mode, workers, fell_back] = resolve_parallel(options, no_room)
% The backend and the number of workers. fell_back: 'auto' chose 'off' only
% because no workers could be had, on a machine that has several cores.
% NO_ROOM: 'fork' was chosen, and the memory that the system reports
% available cannot hold the results beside the outputs (private/run_forked):
% the choice as it would be without 'fork'.
if nargin < 2
  no_room = false;
end
if ~isempty(options.cluster)
  mode = 'cluster';
  workers = sum(options.cluster.processes);
  fell_back = false;
  return
end
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
have_parcellfun = in_octave && exist('parcellfun') == 2; %#ok<EXIST>
have_parfor = ~in_octave && exist('gcp') == 2; %#ok<EXIST>
have_fork = can_fork();
mode = options.parallel;
workers = options.workers;
many = ~isempty(workers) && workers > 1;
fell_back = false;
if strcmp(mode, 'fork') && ~have_fork && platform_forks()
  error('vecspan_tiled:notAvailable', ...
        ['vecspan_tiled: ''Parallel'', ''fork'' needs the helper fork_results.mex in the ' ...
         'private folder beside vecspan_tiled.m, which is missing: build it with the other ' ...
         'MEX files (build_vecspan, or the CMake build).']);
end
if strcmp(mode, 'fork') && ~have_fork
  error('vecspan_tiled:notAvailable', ...
        ['vecspan_tiled: ''Parallel'', ''fork'' needs GNU Octave on Linux, where worker ' ...
         'processes forked from this one share its memory, outside the GUI (octave-cli or ' ...
         'octave --no-gui).']);
end
if strcmp(mode, 'fork') && no_room
  error('vecspan_tiled:notAvailable', ...
        ['vecspan_tiled: ''Parallel'', ''fork'' needs memory for the results beside the ' ...
         'outputs, more than the system has available; ''Parallel'', ''parcellfun'' sends ' ...
         'them through pipes.']);
end
if strcmp(mode, 'auto')
  mode = 'off';
  if have_fork && ~no_room && ~options.keep_workers
    mode = 'fork';
  elseif have_parcellfun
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
if strcmp(mode, 'parfor') && many && in_octave
  % Loading the parallel package makes no parfor parallel: say where
  % Octave's workers are, and what to load only when it is missing.
  how = '';
  if ~have_parcellfun
    how = ', after pkg load parallel';
  end
  error('vecspan_tiled:notAvailable', ...
        ['vecspan_tiled: ''Parallel'', ''parfor'' with ''Workers'', %d needs worker ' ...
         'processes, and Octave''s parfor is a plain loop in this process; for workers, ' ...
         'ask for ''Parallel'', ''fork'' (Octave on Linux) or ''parcellfun'' (the parallel ' ...
         'package%s).'], workers, how);
end
if strcmp(mode, 'parfor') && many && ~have_parfor
  refuse_workers(sprintf('''Parallel'', ''parfor'' with ''Workers'', %d', workers), in_octave);
end

if isempty(workers)
  switch mode
    case {'fork', 'parcellfun'}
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

function tf = can_fork()
% Octave on Linux, where a forked process shares its parent's memory. Not
% under the GUI: there the interpreter shares its process with the GUI's
% threads, which a fork leaves behind, and file functions such as rename
% wait for the GUI's answer, which a forked worker would never get.
% The results come back through the MEX helper fork_results, which exist
% does not see in a private folder: it is called.
tf = false;
if platform_forks()
  try
    tf = fork_results('fits', 0);
  catch %#ok<CTCH>
  end
end
end

function tf = platform_forks()
tf = exist('OCTAVE_VERSION', 'builtin') ~= 0 && exist('fork', 'builtin') ~= 0 ...
     && exist('/proc/self', 'dir') ~= 0 && ~isguirunning();
end

function show_progress(state, setting, started, done, total, per_band)
% Rewrites the progress line after DONE of TOTAL bands, at most once a
% second but always at the end; with 'auto', starts it only when the run is
% expected to take more than a few seconds. PER_BAND: the run's time for
% each band still to do, by default the time so far per band done; with
% bands running side by side on workers that is the time a band takes on
% one divided by the bands at once (the first bands all end about together,
% so the time so far per band done is at first far too long). With DONE 0,
% PER_BAND is an estimate from the image's size, which the line shows.
if isequal(setting, false)
  return
end
elapsed = toc(started);
if nargin < 6
  per_band = elapsed / max(done, 1);
end
previous = state('line');
if previous == 0 && ~isequal(setting, true)
  expected = elapsed + per_band * (total - done);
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
elseif done == 0 && nargin >= 6
  text = sprintf('vecspan_tiled: 0 of %d bands, about %s expected', total, ...
                 clock_text(per_band * total));
elseif done == 0
  text = sprintf('vecspan_tiled: %d of %d bands', done, total);
else
  left = per_band * (total - done);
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

%!shared same_bits, rgb, gray, cases
%! same_bits = @(a, b) strcmp (class (a), class (b)) && isreal (a) == isreal (b) ...
%!   && isequal (size (a), size (b)) ...
%!   && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
%! rand ("twister", 5);
%! rgb = 255 * rand (23, 17, 3);
%! rgb(4, 5, :) = NaN;                        # a few windows without a pair
%! gray = double (randi ([0 255], 19, 26));
%! # image, positional arguments; each case runs at several band widths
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

%!test  # every band width, both outputs and one, against one vecspan call
%! for c = 1:rows (cases)
%!   [image, args] = cases{c, :};
%!   mask = 3;
%!   if (numel (args) >= 1)
%!     mask = fix (args{1});
%!   end
%!   [m, d] = vecspan (image, args{:});
%!   for w = unique ([1, 2, max(mask - 1, 1), mask, 7, columns(image) - 1, columns(image) + 5])
%!     [mt, dt] = vecspan_tiled (image, args{:}, "BandWidth", w, "Parallel", "off");
%!     assert (same_bits (mt, m) && same_bits (dt, d), "case %d, band width %d: two outputs", c, w);
%!     mt = vecspan_tiled (image, args{:}, "BandWidth", w, "Parallel", "off");
%!     assert (same_bits (mt, m), "case %d, band width %d: one output", c, w);
%!   end
%! end

%!function folder = wrapped_vecspan (before)
%! # A folder for the front of the path whose vecspan.m runs BEFORE (code
%! # that sees `calls`, the calls so far with this one, and `rows`, the
%! # image's), then the real MEX file, copied beside it as real_vecspan:
%! # a worker's path with another vecspan on it.
%! folder = tempname ();
%! mkdir (folder);
%! mex = which ("vecspan");
%! [~, ~, ext] = fileparts (mex);
%! copyfile (mex, fullfile (folder, ["real_vecspan" ext]));
%! fid = fopen (fullfile (folder, "vecspan.m"), "w");
%! fprintf (fid, ["function varargout = vecspan (varargin)\n" ...
%!                "  persistent calls\n  if isempty (calls)\n    calls = 0;\n  end\n" ...
%!                "  calls = calls + 1;\n  rows = size (varargin{1}, 1);\n%s\n" ...
%!                "  varargout = cell (1, max (nargout, 1));\n" ...
%!                "  [varargout{:}] = real_vecspan (varargin{:});\nend\n"], before);
%! fclose (fid);
%!endfunction

%!function folder = call_folder ()
%! # The folder of the running call, in the temporary folder of the test.
%! found = dir (fullfile (tempdir (), "vecspan_tiled-*"));
%! assert (numel (found), 1);
%! folder = fullfile (tempdir (), found(1).name);
%!endfunction

%!function left = left_in (folder)
%! # The calls' folders left in FOLDER.
%! found = dir (fullfile (folder, "vecspan_tiled-*"));
%! left = {found.name};
%!endfunction

%!test  # parfor through files (a plain loop in Octave): bands of columns, against one vecspan call
%! tmp = tempname ();
%! mkdir (tmp);
%! saved = getenv ("TMPDIR");
%! setenv ("TMPDIR", tmp);                    # where the call's folder goes
%! unwind_protect
%!   for c = 1:rows (cases)
%!     [image, args] = cases{c, :};
%!     [m, d] = vecspan (image, args{:});
%!     for w = unique ([1, 2, 5, columns(image) - 1, columns(image) + 5])
%!       [mt, dt] = vecspan_tiled (image, args{:}, "BandHeight", w, "Parallel", "parfor-files");
%!       assert (same_bits (mt, m) && same_bits (dt, d), "case %d, width %d", c, w);
%!       mt = vecspan_tiled (image, args{:}, "BandHeight", w, "Parallel", "parfor-files", "Workers", 1);
%!       assert (same_bits (mt, m), "case %d, width %d: one output", c, w);
%!     end
%!   end
%!   # the default bands (four per worker, at least 4 * MASK columns), and
%!   # bands in several loops (chunks) of an image whose results take more
%!   # than the 64 MB of a chunk's files
%!   wide = 255 * rand (30, 900, 2);
%!   [m, d] = vecspan (wide, 5, 1);
%!   [mt, dt] = vecspan_tiled (wide, 5, 1, "Parallel", "parfor-files");
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   tall = 255 * rand (3000, 400);
%!   [m, d] = vecspan (tall, 3);
%!   [mt, dt] = vecspan_tiled (tall, 3, "Parallel", "parfor-files", "BandHeight", 20);
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   assert (isempty (left_in (tmp)));          # no folder is left
%! unwind_protect_cleanup
%!   setenv ("TMPDIR", saved);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (tmp, "s");
%! end_unwind_protect
%! # the default bands of the serial run (at least 64 columns), and the
%! # options' names in any case
%! big = 255 * rand (12, 150, 3);
%! [m, d] = vecspan (big, 5, 1);
%! [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "off");  # 64-column bands
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! ans = [];
%! vecspan_tiled (big, 5, 1, "parallel", "OFF", "bandwidth", 9);  # no output: ans
%! assert (same_bits (ans, m));

%!test  # 'BandHeight' is the old name of 'BandWidth': the same bands; the later given wins
%! [m, d] = vecspan (rgb, 3);
%! # options, and the bands of rgb's 17 columns that they give
%! for c = {{"BandWidth", 4}, 5; {"BandHeight", 4}, 5; {"bandheight", 4}, 5;
%!          {"BandWidth", 4, "BandHeight", 9}, 2; {"BandHeight", 9, "bandwidth", 4}, 5;
%!          {"BandHeight", 1, "BandWidth", 7}, 3}'
%!   [w, n] = c{:};
%!   text = evalc ("[mt, dt] = vecspan_tiled (rgb, 3, w{:}, 'Parallel', 'off', 'Progress', true);");
%!   assert (str2double (regexp (text, 'of (\d+) bands', "tokens", "once")) == n, "%s %d", w{1}, w{2});
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%! end

%!test  # 'parfor' (what 'auto' takes in MATLAB): parfor's own transfer, no file; 'parfor-files' through tempdir
%! tmp = tempname ();
%! mkdir (tmp);
%! saved = getenv ("TMPDIR");
%! setenv ("TMPDIR", tmp);
%! image = 255 * rand (20, 60, 3);
%! image(3, 7, 2) = NaN;
%! [m, d] = vecspan (image, 5, 1);
%! global folders_seen
%! folder = wrapped_vecspan (["global folders_seen; " ...
%!                            "folders_seen(end + 1) = numel (dir (fullfile (tempdir (), 'vecspan_tiled-*')));"]);
%! addpath (folder);
%! unwind_protect
%!   for c = {"parfor", 0; "parfor-files", 1}'
%!     clear vecspan                           # its count of calls
%!     folders_seen = [];
%!     [mt, dt] = vecspan_tiled (image, 5, 1, "BandHeight", 20, "Parallel", c{1});
%!     assert (same_bits (mt, m) && same_bits (dt, d), c{1});
%!     assert (folders_seen, [0, repmat(c{2}, 1, 3)]);  # the argument test, three bands
%!     assert (same_bits (vecspan_tiled (image, 5, 1, "BandHeight", 7, "Parallel", c{1}), m), c{1});
%!     assert (isempty (left_in (tmp)), "%s: a folder is left", c{1});
%!   end
%! unwind_protect_cleanup
%!   clear -global folders_seen
%!   rmpath (folder);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%!   setenv ("TMPDIR", saved);
%!   rmdir (tmp, "s");
%! end_unwind_protect

%!test  # parfor: what comes back is checked, and the call's folder goes however it ends
%! tmp = tempname ();
%! mkdir (tmp);
%! saved = getenv ("TMPDIR");
%! setenv ("TMPDIR", tmp);
%! marker = [tempname() "-called"];
%! image = 255 * rand (20, 60, 3);
%! [m, d] = vecspan (image, 3);
%! folder = "";
%! # a vecspan before the real one (calls: 1 tests the arguments, 2 and on
%! # are the bands, of 10 columns and their halos); the error it must end
%! # with and its message, or '' for bit-identical results
%! w = "vecspan_tiled:worker";
%! handle = sprintf ("@(varargin) fclose (fopen ('%s', 'w'))", marker);
%! result_file = "fullfile (call_folder (), '1.out')";
%! broken = {sprintf("if rows > 0, varargout = repmat ({%s}, 1, max (nargout, 1)); return; end", handle), ...
%!           w, 'parfor worker process \d+ answered a value of class function_handle where vecspan''s results for a band, 20 x 1[12] doubles';
%!           "if rows > 0, varargout = repmat ({uint8(0)}, 1, max (nargout, 1)); return; end", ...
%!           w, 'parfor worker process \d+ answered a value of class uint8 where';
%!           ["if calls == 3, fid = fopen (" result_file ", 'a'); fwrite (fid, 1); fclose (fid); end"], ...
%!           w, 'parfor worker process \d+ answered a file of (1601|3201) bytes where vecspan''s results for a band, 20 x 10 doubles';
%!           ["if calls == 3, fid = fopen (" result_file ", 'w'); fwrite (fid, 1, 'double'); fclose (fid); end"], ...
%!           w, 'answered a file of 8 bytes';
%!           ["if calls == 3, delete (" result_file "); end"], w, 'answered no file';
%!           "if calls >= 4, error ('broken vecspan'); end", '', '^broken vecspan$';   # computed again here, in vain
%!           "if calls == 4, delete (fullfile (call_folder (), 'image')); end", '', ''};  # workers without the file: parfor's transfer
%! unwind_protect
%!   for c = 1:rows (broken)
%!     folder = wrapped_vecspan (broken{c, 1});
%!     addpath (folder);
%!     for nout = 1:2
%!       clear vecspan                         # its count of calls
%!       out = cell (1, nout);
%!       try
%!         [out{:}] = vecspan_tiled (image, 3, "BandHeight", 10, "Parallel", "parfor-files");
%!         message = "";
%!       catch err
%!         message = err.message;
%!         assert (err.identifier, broken{c, 2});
%!       end
%!       if (isempty (broken{c, 3}))
%!         assert (message, "");
%!         assert (same_bits (out{1}, m), "case %d", c);
%!         assert (nout == 1 || same_bits (out{2}, d), "case %d", c);
%!       else
%!         assert (! isempty (regexp (message, broken{c, 3}, "once")), "case %d, %d output(s): %s", c, nout, message);
%!         assert (all (cellfun (@isempty, out)));
%!       end
%!       assert (! exist (marker, "file"), "case %d: the answer was called", c);
%!       assert (isempty (left_in (tmp)), "case %d: a folder is left", c);
%!     end
%!     rmpath (folder);
%!     confirm_recursive_rmdir (false, "local");
%!     rmdir (folder, "s");
%!     folder = "";
%!   end
%!   # no folder can be made (the temporary folder is a file), or the image
%!   # cannot be written into it (an fwrite that writes nothing of an
%!   # image's size): parfor's own transfer, each band computed once
%!   folder = wrapped_vecspan ("global vecspan_calls; vecspan_calls = calls;");
%!   addpath (folder);
%!   fid = fopen (fullfile (folder, "fwrite.m"), "w");
%!   fprintf (fid, ["function count = fwrite (fid, data, varargin)\n" ...
%!                  "  global image_refused\n  count = 0;\n  if (numel (data) != %d)\n" ...
%!                  "    count = builtin ('fwrite', fid, data, varargin{:});\n" ...
%!                  "  else\n    image_refused = true;\n  end\nend\n"], numel (image));
%!   fclose (fid);
%!   not_a_folder = fullfile (tmp, "file");
%!   fclose (fopen (not_a_folder, "w"));
%!   global vecspan_calls image_refused
%!   for c = {"no room", "no folder"}
%!     image_refused = false;
%!     warning ("off", "all", "local");        # the shadowed fwrite; tempdir on a file
%!     if (strcmp (c{1}, "no folder"))
%!       setenv ("TMPDIR", not_a_folder);
%!     end
%!     rehash ();
%!     clear vecspan
%!     [mt, dt] = vecspan_tiled (image, 3, "BandHeight", 10, "Parallel", "parfor-files");
%!     setenv ("TMPDIR", tmp);
%!     assert (same_bits (mt, m) && same_bits (dt, d), c{1});
%!     assert (vecspan_calls, 1 + 6, c{1});    # the argument test and six bands
%!     assert (image_refused, strcmp (c{1}, "no room"));
%!     assert (isempty (left_in (tmp)), "%s: a folder is left", c{1});
%!     [~] = unlink (fullfile (folder, "fwrite.m"));
%!   end
%!   clear -global vecspan_calls image_refused
%!   rmpath (folder);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%!   # Ctrl-C inside the loop, in an Octave session of its own: the interrupt
%!   # ends the call, and the call's folder goes with it
%!   folder = wrapped_vecspan (["if calls == 4, f = dir (fullfile (tempdir (), 'vecspan_tiled-*')); " ...
%!                              "printf ('%d folder\\n', numel (f)); kill (getpid (), 2); pause (10); end"]);
%!   octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%!   code = sprintf (["addpath ('%s', '%s'); m = vecspan_tiled (255 * rand (20, 60), 3, " ...
%!                    "'BandHeight', 10, 'Parallel', 'parfor-files'); disp ('returned')"], ...
%!                   folder, fileparts (which ("vecspan_tiled")));
%!   [status, text] = system (sprintf ("TMPDIR='%s' '%s' --no-gui --norc --no-history --quiet --eval \"%s\" 2>&1", ...
%!                                     tmp, octave, code));
%!   assert (status != 0 && strncmp (text, "1 folder\n", 9) && isempty (strfind (text, "returned")), text);
%!   assert (isempty (left_in (tmp)), "after Ctrl-C: a folder is left");
%! unwind_protect_cleanup
%!   setenv ("TMPDIR", saved);
%!   if (! isempty (folder))
%!     if (any (strcmp (folder, strsplit (path (), pathsep ()))))
%!       rmpath (folder);
%!     end
%!     confirm_recursive_rmdir (false, "local");
%!     rmdir (folder, "s");
%!   end
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (tmp, "s");
%!   [~] = unlink (marker);
%! end_unwind_protect

%!test  # the call's folder: only this user may enter it, and it goes with files still open in it
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! unwind_protect
%!   folder = private_folder (tempdir ());
%!   assert (bitand (stat (folder).mode, 63), 0);     # nothing for group and others (077)
%!   fid = fopen (fullfile (folder, "image"), "w");   # as when Ctrl-C ends a write
%!   fwrite (fid, 1:10, "double");
%!   mkdir (fullfile (folder, "sub"));
%!   remove_folder (folder);
%!   assert (! exist (folder, "dir"));
%!   assert (! any (fopen ("all") == fid));
%! unwind_protect_cleanup
%!   cd (here);
%! end_unwind_protect

%!test  # the sweep of gone callers' folders: only a real folder of this user's with nothing else in it; no link is followed
%! if (! exist ("/proc/self", "dir"))
%!   printf ("vecspan_tiled: no /proc here, the sweep of gone callers' folders not tested\n");
%!   return;
%! end
%! # another user's links and files: as root, with the user nobody
%! other = getuid () == 0 && system ("runuser -u nobody -- true") == 0;
%! if (! other)
%!   printf ("vecspan_tiled: not root, the sweep tested against this user's own links only\n");
%! end
%! dead = str2double (nthargout (2, @system, "sh -c 'echo $$'"));  # gone now
%! victim = tempname ();                      # a folder of this user's, elsewhere
%! mkdir (victim);
%! fclose (fopen (fullfile (victim, "precious"), "w"));
%! tmp = tempname ();                         # a temporary folder as /tmp is: anyone's, sticky
%! mkdir (tmp);
%! assert (system (sprintf ("chmod 1777 '%s'", tmp)), 0);
%! saved = getenv ("TMPDIR");
%! here = pwd ();
%! made = {};
%! unwind_protect
%!   setenv ("TMPDIR", tmp);
%!   image = 255 * rand (20, 60, 3);
%!   m = vecspan (image, 3);
%!   # the temporary folder, where parfor's (and parcellfun's) folders go
%!   for c = {tmp, "parfor-files"}'
%!     [root, backend] = c{:};
%!     # names as a caller of this boot and namespace, now gone, makes them
%!     cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%!     mine = private_folder (root);
%!     remove_folder (mine);
%!     cd (here);
%!     base = regexprep (mine, '^.*/vecspan_tiled-\d+-', sprintf ("vecspan_tiled-%d-", dead));
%!     name = @(tag) fullfile (root, [base tag]);
%!     link = name ("link");                  # this user's own link to the victim
%!     symlink (victim, link);
%!     links = name ("links");                # a real folder with links to the victim in it
%!     mkdir (links);
%!     symlink (victim, fullfile (links, "1.claim"));
%!     symlink (fullfile (victim, "precious"), fullfile (links, "1.out"));
%!     kept = {link, links, fullfile(links, "1.claim"), fullfile(links, "1.out")};
%!     if (other)
%!       theirs = name ("theirs");            # another user's link to the victim
%!       assert (system (sprintf ("runuser -u nobody -- ln -s '%s' '%s'", victim, theirs)), 0);
%!       foreign = name ("foreign");          # another user's file in a folder of this user's
%!       mkdir (foreign);
%!       fclose (fopen (fullfile (foreign, "1.out"), "w"));
%!       assert (system (sprintf ("chown nobody '%s'", fullfile (foreign, "1.out"))), 0);
%!       nobodys = name ("nobodys");          # another user's folder
%!       assert (system (sprintf ("runuser -u nobody -- mkdir '%s'", nobodys)), 0);
%!       kept = [kept, {theirs, foreign, fullfile(foreign, "1.out"), nobodys}];
%!     end
%!     stale = name ("stale");                # what a killed caller leaves: it goes
%!     mkdir (stale);
%!     fclose (fopen (fullfile (stale, "1.out"), "w"));
%!     mkdir (fullfile (stale, "2.claim"));
%!     made = [made, kept, {stale}];
%!     mt = vecspan_tiled (image, 3, "BandHeight", 10, "Parallel", backend);
%!     assert (same_bits (mt, m), backend);
%!     assert (exist (fullfile (victim, "precious"), "file") == 2, "%s: the victim's file went", backend);
%!     for k = 1:numel (kept)
%!       assert (nthargout (2, @lstat, kept{k}) == 0, "%s: %s went", backend, kept{k});
%!     end
%!     assert (! exist (stale, "dir"), "%s: the gone caller's folder is left", backend);
%!   end
%! unwind_protect_cleanup
%!   cd (here);
%!   setenv ("TMPDIR", saved);
%!   for k = 1:numel (made)                   # rm removes a link, not what it points at
%!     system (sprintf ("rm -rf '%s'", made{k}));
%!   end
%!   system (sprintf ("rm -rf '%s' '%s'", victim, tmp));
%! end_unwind_protect

%!test  # the sweep: a caller it cannot look up (another pid namespace) keeps its folder for a day; one of an earlier boot does not
%! if (! exist ("/proc/self", "dir"))
%!   printf ("vecspan_tiled: no /proc here, the sweep of gone callers' folders not tested\n");
%!   return;
%! end
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! unwind_protect
%!   namespace = regexp (readlink ("/proc/self/ns/pid"), '^pid:\[(\d+)\]$', "tokens", "once");
%!   boot = "";
%!   if (exist ("/proc/sys/kernel/random/boot_id", "file"))
%!     boot = strrep (strtrim (fileread ("/proc/sys/kernel/random/boot_id")), "-", "");
%!   end
%!   if (isempty (namespace) || ! strcmp (readlink ("/proc/self"), num2str (getpid ())) || isempty (boot))
%!     printf ("vecspan_tiled: no pid namespace or boot id here, the sweep across them not tested\n");
%!     return;
%!   end
%!   namespace = namespace{1};
%!   elsewhere = sprintf ("%d", str2double (namespace) + 1);
%!   earlier = [dec2hex(mod (hex2dec (boot(1)) + 1, 16)) boot(2:end)];
%!   earlier = lower (earlier);
%!   dead = str2double (nthargout (2, @system, "sh -c 'echo $$'"));  # gone now, here
%!   # name, days since it was last written to, whether the sweep keeps it
%!   fixtures = {sprintf("%d-%s-%s-x", dead, elsewhere, boot),  0, true;   # another namespace: its id tells nothing here
%!               sprintf("%d-%s-%s-x", dead, elsewhere, boot),  2, false;  # ... untouched for two days
%!               sprintf("%d-%s-%s-x", dead, namespace, earlier), 0, false;  # an earlier boot
%!               sprintf("%d-x", dead),                          0, true;   # no namespace in the name (an earlier version's)
%!               sprintf("%d-x", dead),                          2, false;
%!               sprintf("%d-%s-%s-x", dead, namespace, boot),  0, false;  # this namespace and boot, and no such process
%!               sprintf("1-%s-%s-x", namespace, boot),         2, true};  # a live process
%!   for k = 1:rows (fixtures)
%!     fixtures{k, 1} = fullfile ("/dev/shm", sprintf ("vecspan_tiled-%s%d", fixtures{k, 1}, k));
%!   end
%!   for k = 1:rows (fixtures)
%!     folder = fixtures{k, 1};
%!     mkdir (folder);
%!     fclose (fopen (fullfile (folder, "1.out"), "w"));
%!     if (fixtures{k, 2} > 0)
%!       assert (system (sprintf ("touch -d '%d days ago' '%s'", fixtures{k, 2}, folder)), 0);
%!     end
%!   end
%!   mine = private_folder ("/dev/shm");           # sweeps
%!   remove_folder (mine);
%!   for k = 1:rows (fixtures)
%!     assert ((exist (fixtures{k, 1}, "dir") == 7) == fixtures{k, 3}, "%s: kept %d, should be %d", fixtures{k, 1}, ! fixtures{k, 3}, fixtures{k, 3});
%!   end
%!   # a call's own folder says where it runs
%!   prefix = sprintf ("/dev/shm/vecspan_tiled-%d-%s-%s-", getpid (), namespace, boot);
%!   assert (strncmp (mine, prefix, numel (prefix)), mine);
%! unwind_protect_cleanup
%!   cd (here);
%!   if (exist ("fixtures", "var"))
%!     for k = 1:rows (fixtures)
%!       system (sprintf ("rm -rf '%s'", fixtures{k, 1}));
%!     end
%!   end
%! end_unwind_protect

%!function text = octave_session (code, environment, options)
%! # The output of a new Octave that runs CODE, a script written to a file,
%! # with vecspan and vecspan_tiled on its path, ENVIRONMENT's settings and
%! # OPTIONS; killed after 5 minutes, so that a call that hangs fails.
%! script = [tempname() ".m"];
%! fid = fopen (script, "w");
%! fprintf (fid, "addpath ('%s', '%s');\n%s\n", fileparts (which ("vecspan")), ...
%!          fileparts (which ("vecspan_tiled")), code);
%! fclose (fid);
%! octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%! [~, text] = system (sprintf ("%s timeout -s KILL 300 '%s' --no-gui --norc --quiet %s '%s' 2>&1", ...
%!                              environment, octave, options, script));
%! unlink (script);
%!endfunction

%!test  # a forked worker never returns into the caller's code, whatever exec does at its end
%! if (! (exist ("fork", "builtin") && exist ("/proc/self", "dir")))
%!   printf ("vecspan_tiled: no fork here, forked workers not tested\n");
%!   return;
%! end
%! # Three bands on three workers, the middle one slow: the others end
%! # while the call still waits for it. Each call's result or error, with
%! # the process that prints it.
%! slow = wrapped_vecspan ("if rows > 0 && columns (varargin{1}) == 22, pause (1); end");
%! code = sprintf (["addpath ('%s'); img = 255 * rand (20, 60, 3); m = vecspan (img, 3);\n" ...
%!                  "for k = 1:2\n  try\n" ...
%!                  "    mt = vecspan_tiled (img, 3, 'Parallel', 'fork', 'Workers', 3, 'BandHeight', 20);\n" ...
%!                  "    printf ('CALL %%d %%d\\n', getpid (), isequal (mt, m));\n" ...
%!                  "  catch err\n    printf ('CALL %%d %%s\\n', getpid (), err.message);\n  end\nend\n" ...
%!                  "printf ('END %%d %%d\\n', getpid (), numel (strfind (fileread ('/proc/self/maps'), 'vecspan_tiled')));\n"], ...
%!                 slow);
%! # exec saves the history first, and raises where it cannot; and an exec
%! # that raises whatever the history
%! raising = tempname ();
%! mkdir (raising);
%! fid = fopen (fullfile (raising, "exec.m"), "w");
%! fputs (fid, "function varargout = exec (varargin)\n  error ('exec: raised on purpose');\nend\n");
%! fclose (fid);
%! unwind_protect
%!   for c = {"HOME=/dev/null/home", "", "";
%!            "", "--no-history", sprintf("warning ('off', 'all'); addpath ('%s');\n", raising)}'
%!     [environment, options, before] = c{:};
%!     text = octave_session ([before code], environment, options);
%!     lines = regexp (text, '^(CALL|END) (\d+) (.*)$', "tokens", "lineanchors", "dotexceptnewline");
%!     lines = vertcat (lines{:}, cell (0, 3));
%!     assert (isequal (lines(:, 1)', {"CALL", "CALL", "END"}), "%s", text);
%!     assert (all (strcmp (lines(:, 2), lines{1, 2})), "%s", text);  # all from the session itself
%!     assert (isequal (lines(:, 3)', {"1", "1", "0"}), "%s", text);   # right, and no shared memory left
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (raising, "s");
%!   rmdir (slow, "s");
%! end_unwind_protect

%!test  # a call whose bands cannot all come ends with an error, before the first band too: workers stopped, ended or killed (forked by workers too), or the folder gone
%! if (! (exist ("fork", "builtin") && exist ("/proc/self", "dir")))
%!   printf ("vecspan_tiled: no fork here, forked workers not tested\n");
%!   return;
%! end
%! have_parallel = ! isempty (pkg ("list", "parallel"));
%! # files for the front of a worker's path: what it does in place of its
%! # work, the backend, and the error the call must end with
%! remove = ["if rows > 0, f = dir (fullfile ('%s', sprintf ('vecspan_tiled-%%d-*', getppid ()))); " ...
%!           "if ! isempty (f), confirm_recursive_rmdir (false); rmdir (fullfile ('%s', f(1).name), 's'); end, end"];
%! stop = "if rows > 0, kill (getpid (), 19); end";
%! scenarios = {"getppid", "kill (getpid (), 19); p = builtin ('getppid');", "fork", ...
%!          '^vecspan_tiled:worker vecspan_tiled: no forked worker has taken band 1 in \d+ s';
%!          "getppid", "persistent n; n(end + 1) = 1; p = 1; if numel (n) == 1, p = builtin ('getppid'); end", "fork", ...
%!          '^vecspan_tiled:worker vecspan_tiled: every forked worker ended before band 1 was done';
%!          "vecspan", stop, "fork", ...
%!          '^vecspan_tiled:worker vecspan_tiled: forked worker process \d+ has not answered for \d+ s, while no band is done yet';
%!          "vecspan", "if rows > 0, kill (getpid (), 9); end", "fork", ...
%!          '^vecspan_tiled:workerDied vecspan_tiled: forked worker process \d+ died \(killed by signal 9\)';
%!          # a worker forked by a worker (four workers: the caller forks
%!          # three, the first of which forks one), killed while its parent computes on
%!          "vecspan", ["if rows > 0 && getppid () != str2double (getenv ('TILED_CALLER')), kill (getpid (), 9); " ...
%!                      "elseif rows > 0, pause (0.5); end"], "fork", ...
%!          '^vecspan_tiled:workerDied vecspan_tiled: forked worker process \d+ died \(killed by signal 9\)';
%!          "vecspan", ["if rows > 0 && getppid () != str2double (getenv ('TILED_CALLER')), kill (getpid (), 19); " ...
%!                      "elseif rows > 0, pause (0.5); end"], "fork", ...
%!          '^vecspan_tiled:worker vecspan_tiled: forked worker process \d+ has not answered for \d+ s'};
%! if (have_parallel)
%!   scenarios(end + 1, :) = {"vecspan", stop, "parcellfun", ...
%!                        '^vecspan_tiled:worker vecspan_tiled: parcellfun worker process \d+ has not answered for \d+ s, while no band is done yet'};
%!   scenarios(end + 1, :) = {"vecspan", sprintf(remove, tempdir (), tempdir ()), "parcellfun", ...
%!                        '^vecspan_tiled:folder vecspan_tiled: the call''s folder \S+ was removed during the call'};
%!   scenarios(end + 1, :) = {"vecspan", "if rows > 0, kill (getpid (), 9); end", "parcellfun", ...
%!                        '^vecspan_tiled:workerDied vecspan_tiled: parcellfun worker process \d+ died \(killed by signal 9\)'};
%! else
%!   printf ("vecspan_tiled: parallel package not installed, its workers' ends not tested\n");
%! end
%! folders = {};
%! unwind_protect
%!   code = ["warning ('off', 'Octave:shadowed-function'); img = 255 * rand (20, 60, 3);\n" ...
%!           "setenv ('TILED_CALLER', num2str (getpid ()));\n"];
%!   if (have_parallel)
%!     code = [code "pkg load parallel\n"];
%!   end
%!   for k = 1:rows (scenarios)
%!     [what, body, backend] = scenarios{k, 1:3};
%!     if (strcmp (what, "vecspan"))
%!       folders{k} = wrapped_vecspan (body);
%!     else
%!       folders{k} = tempname ();
%!       mkdir (folders{k});
%!       fid = fopen (fullfile (folders{k}, "getppid.m"), "w");
%!       fprintf (fid, "function p = getppid ()\n  %s\nend\n", body);
%!       fclose (fid);
%!     end
%!     # A short patience only where the watchdog is what must end the call:
%!     # elsewhere a worker slow to start on a busy machine would trip it
%!     # before what the case is about.
%!     watched = ! isempty (regexp (scenarios{k, 4}, "not answered|has taken", "once"));
%!     code = [code sprintf("setenv ('VECSPAN_TILED_PATIENCE', '%d');\n", 1 + 59 * ! watched)];
%!     code = [code sprintf(["addpath ('%s'); t = tic;\ntry\n" ...
%!                           "  vecspan_tiled (img, 3, 'Parallel', '%s', 'Workers', %d, 'BandHeight', 10);\n" ...
%!                           "  printf ('CASE %d returned\\n');\n" ...
%!                           "catch err\n  printf ('CASE %d %%s %%s\\n', err.identifier, err.message);\nend\n" ...
%!                           "[~, left] = system (sprintf ('ps -o comm= --ppid %%d | grep -c ^octave', getpid ()));\n" ...
%!                           "printf ('LEFT %d %%d %%d %%.0f\\n', str2double (left), numel (dir (sprintf ('/dev/shm/vecspan_tiled-%%d-*', getpid ()))) " ...
%!                           "+ numel (dir (fullfile (tempdir (), sprintf ('vecspan_tiled-%%d-*', getpid ())))), toc (t));\n" ...
%!                           "printf ('MAPPED %d %%d\\n', numel (strfind (fileread ('/proc/self/maps'), 'vecspan_tiled')));\n" ...
%!                           "rmpath ('%s');\n"], folders{k}, backend, 2 + 2 * (k >= 5 && k <= 6), k, k, k, k, folders{k})];
%!   end
%!   text = octave_session (code, "VECSPAN_TILED_PATIENCE=1", "--no-history");
%!   for k = 1:rows (scenarios)
%!     said = regexp (text, sprintf ('^CASE %d (.*)$', k), "tokens", "once", "lineanchors", "dotexceptnewline");
%!     assert (! isempty (said), "case %d: no end\n%s", k, text);
%!     assert (! isempty (regexp (said{1}, scenarios{k, 4}, "once")), "case %d: %s", k, said{1});
%!     left = regexp (text, sprintf ('^LEFT %d (\\d+) (\\d+) (\\d+)$', k), "tokens", "once", "lineanchors");
%!     assert (numel (left) == 3, "case %d: no count of what is left\n%s", k, text);
%!     assert (all (str2double (left(1:2)) == 0), "case %d: %s workers and %s folders left", k, left{1:2});
%!     assert (str2double (left{3}) < 30, "case %d: %s s to end", k, left{3});
%!     mapped = regexp (text, sprintf ('^MAPPED %d (\\d+)$', k), "tokens", "once", "lineanchors");
%!     assert (isequal (mapped, {"0"}), "case %d: shared memory left\n%s", k, text);
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   for k = 1:numel (folders)
%!     rmdir (folders{k}, "s");
%!   end
%! end_unwind_protect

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
%!         {"BandWidth", 0},             "'BandWidth' must be a positive integer";
%!         {"bandwidth", 2.5},           "'BandWidth' must be a positive integer";
%!         {"BandWidth", 4, "BandHeight", 0}, "'BandHeight' must be a positive integer";
%!         {"BandHeight", 0},            "'BandHeight' must be a positive integer";
%!         {"BandHeight", -3},           "'BandHeight' must be a positive integer";
%!         {"BandHeight", 2.5},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", NaN},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", Inf},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", [4 4]},        "'BandHeight' must be a positive integer";
%!         {"BandHeight", "8"},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", 4i},           "'BandHeight' must be a positive integer";
%!         {"Workers", 0},               "'Workers' must be a positive integer";
%!         {"Parallel", "sometimes"},    "'Parallel' must be 'off', 'fork', 'parcellfun', 'parfor', 'parfor-files' or 'auto'";
%!         {"Parallel", 1},              "'Parallel' must be 'off', 'fork', 'parcellfun', 'parfor', 'parfor-files' or 'auto'";
%!         {"Progress", "yes"},          "'Progress' must be true, false or 'auto'";
%!         {"Progress", 2},              "'Progress' must be true, false or 'auto'";
%!         {"Progress", [true true]},    "'Progress' must be true, false or 'auto'";
%!         {"KeepWorkers", "yes"},       "'KeepWorkers' must be true or false";
%!         {"KeepWorkers", 2},           "'KeepWorkers' must be true or false";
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

%!test  # by default, workers only where starting them is expected to pay
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));  # the estimate is private
%! unwind_protect
%! for c = {1e4,      3, 15, 1,  true;    # tiny: the starts alone cost more
%!          36e6,     3, 15, 1,  true;    # 12 MP RGB at mask 3: the caller's own work dominates
%!          4 * 36e6, 3, 15, 1,  false;   # also at 48 MP, where one call takes long
%!          12e6,     5, 15, 4,  true;    # 4 MP at mask 5
%!          36e6,     5, 15, 7,  false;   # 12 MP at mask 5
%!          36e6,     5,  4, 4,  false;   # never more than there are
%!          36e6,    15, 15, 15, false}'  # heavy: all of them
%!   [values, mask, most, want, short] = c{:};
%!   [n, quick] = default_workers (values, mask, most);
%!   assert (isequal ([n, quick], [want, short]), "%g values, mask %d: %d workers, short %d", values, mask, n, quick);
%! end
%! # forked workers start in some 4 ms, as a tree, and spare the caller most of its work
%! for c = {1e4,      3, 15, 1;           # tiny: still not worth a fork
%!          36e6,     3, 15, 15;          # 12 MP RGB at mask 3: all of them
%!          36e6,     5,  4, 4}'
%!   [values, mask, most, want] = c{:};
%!   assert (default_workers (values, mask, most, true) == want, "forked, %g values, mask %d", values, mask);
%! end
%! unwind_protect_cleanup
%!   cd (here);
%! end_unwind_protect

%!test  # workers asked for without the parallel package: forked where Octave can fork, else refused, never run serially
%! loaded = exist ("parcellfun") == 2;
%! if (loaded)
%!   pkg unload parallel
%! end
%! can_fork = exist ("fork", "builtin") && exist ("/proc/self", "dir") && ! isguirunning ();
%! unwind_protect
%!   [m, d] = vecspan (rgb, 3);
%!   for asked = {{"Parallel", "parcellfun"}, {"Workers", 8}, {"Workers", 2, "Parallel", "auto"}}
%!     try
%!       [mt, dt] = vecspan_tiled (rgb, asked{1}{:}, "BandHeight", 4);
%!       assert (can_fork && ! strcmp (asked{1}{2}, "parcellfun"), "%s without the parallel package: accepted", asked{1}{1});
%!       assert (same_bits (mt, m) && same_bits (dt, d));
%!     catch err
%!       assert (err.identifier, "vecspan_tiled:notAvailable");
%!       assert (! isempty (strfind (err.message, "pkg load parallel")), err.message);
%!       assert (! isempty (strfind (err.message, "octave-parallel")), err.message);
%!     end
%!   end
%!   # 'auto' falls back where there is no way to run workers, says so once
%!   # per session, and only when it tiles
%!   clear vecspan_tiled                     # forgets that it has said so
%!   lastwarn ("");
%!   mt = vecspan_tiled (rgb, 3, "BandHeight", 100);   # one band: nothing to say
%!   assert (lastwarn (), "");
%!   for k = 1:2
%!     lastwarn ("");
%!     text = evalc ("[mt, dt] = vecspan_tiled (rgb, 3, 'BandHeight', 4);");
%!     assert (same_bits (mt, m) && same_bits (dt, d));
%!     said = k == 1 && nproc () > 1 && ! can_fork;
%!     assert (isempty (strfind (text, "pkg load parallel")) != said, text);
%!     [~, id] = lastwarn ();
%!     if (said)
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

%!test  # under the GUI no worker is forked: 'fork' is refused, 'auto' takes another way
%! gui = tempname ();
%! mkdir (gui);
%! fid = fopen (fullfile (gui, "isguirunning.m"), "w");
%! fputs (fid, "function tf = isguirunning ()\n  tf = true;\nend\n");
%! fclose (fid);
%! state = warning ("off", "Octave:shadowed-function");
%! addpath (gui);
%! unwind_protect
%!   [m, d] = vecspan (rgb, 3);
%!   try
%!     vecspan_tiled (rgb, 3, "Parallel", "fork", "BandHeight", 4);
%!     error ("'fork' under the GUI: accepted");
%!   catch err
%!     assert (err.identifier, "vecspan_tiled:notAvailable");
%!     assert (! isempty (strfind (err.message, "outside the GUI")), err.message);
%!   end
%!   clear vecspan_tiled                     # forgets that it has said so
%!   text = evalc ("[mt, dt] = vecspan_tiled (rgb, 3, 'BandHeight', 4);");
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   if (nproc () > 1 && exist ("parcellfun") != 2)  # the fallback is said: the GUI is the cause
%!     assert (! isempty (strfind (text, "outside its GUI (octave-cli")), text);
%!   end
%! unwind_protect_cleanup
%!   rmpath (gui);
%!   warning (state);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (gui, "s");
%! end_unwind_protect

%!test  # progress: on request, a line rewritten in place on stderr; short calls print nothing
%! [m, d] = vecspan (rgb, 3);
%! text = evalc ("[mt, dt] = vecspan_tiled (rgb, 3, 'BandWidth', 4, 'Parallel', 'off', 'Progress', true);");
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! lines = strsplit (text, "\r");
%! assert (lines{1}, "");
%! assert (regexp (lines{2}, '^vecspan_tiled: 0 of 5 bands *$'), 1, lines{2});
%! for k = 3:numel (lines) - 1                 # at most one a second
%!   assert (regexp (lines{k}, '^vecspan_tiled: [1-4] of 5 bands, 0:\d\d elapsed, about \d+:\d\d left *$'), 1, lines{k});
%! end
%! assert (regexp (lines{end}, '^vecspan_tiled: 5 of 5 bands in 0:\d\d *\n$'), 1, lines{end});
%! for setting = {{}, {"Progress", "auto"}, {"Progress", false}, {"progress", 0}}
%!   text = evalc ("mt = vecspan_tiled (rgb, 3, 'BandWidth', 4, 'Parallel', 'off', setting{1}{:});");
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
%!   # Octave's parfor is a plain loop however the package is: the refusal
%!   # says where the workers are, and not to load what is loaded
%!   try
%!     vecspan_tiled (rgb, "Parallel", "parfor", "Workers", 2, "BandHeight", 4);
%!     error ("parfor with 2 workers: accepted");
%!   catch err
%!     assert (err.identifier, "vecspan_tiled:notAvailable");
%!     assert (isempty (strfind (err.message, "pkg load parallel")), err.message);
%!     assert (! isempty (strfind (err.message, "'Parallel', 'fork'")), err.message);
%!   end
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
%!   big = 255 * rand (12, 150, 3);
%!   [m, d] = vecspan (big, 5, 1);
%!   [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "parcellfun", "Workers", 3, "BandHeight", 11);
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   # the workers' marker folders: a killed caller's is removed by the next
%!   # call (one named without its namespace once untouched for a day), a
%!   # live process's is kept, and the call leaves none of its own
%!   dead = str2double (nthargout (2, @system, "sh -c 'echo $$'"));  # gone now
%!   stale = fullfile (tempdir (), sprintf ("vecspan_tiled-%d-test", dead));
%!   live = fullfile (tempdir (), "vecspan_tiled-1-test");
%!   mkdir (stale);
%!   fclose (fopen (fullfile (stale, "1.done"), "w"));
%!   system (sprintf ("touch -d '2 days ago' '%s'", stale));
%!   mkdir (live);
%!   mt = vecspan_tiled (big, 5, 1, "Parallel", "parcellfun", "Workers", 3, "BandHeight", 11);
%!   assert (same_bits (mt, m));
%!   assert (! exist (stale, "dir") && exist (live, "dir"));
%!   rmdir (live);
%!   assert (isempty (dir (fullfile (tempdir (), sprintf ("vecspan_tiled-%d-*", getpid ())))));
%!   # no worker is left after a call, unless 'KeepWorkers' asks for them
%!   # (which 'auto' takes from the parallel package); forked workers leave
%!   # the package's alone
%!   workers = @() str2double (nthargout (2, @system, ...
%!                 sprintf ("ps -o comm= --ppid %d | grep -c '^octave'", getpid ())));
%!   [mt, dt] = vecspan_tiled (big, 5, 1, "Workers", 3, "BandHeight", 11, "KeepWorkers", true);
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   assert (workers (), 3);
%!   if (exist ("fork", "builtin") && exist ("/proc/self", "dir"))
%!     mt = vecspan_tiled (big, 5, 1, "Workers", 2, "BandHeight", 11, "Parallel", "fork");
%!     assert (same_bits (mt, m));
%!     assert (workers (), 3);
%!   end
%!   mt = vecspan_tiled (big, 5, 1, "Workers", 3, "BandHeight", 11, "Parallel", "parcellfun");
%!   assert (same_bits (mt, m));
%!   assert (workers (), 0);
%!   # bands that fail on the workers are computed again here: vecspan's message
%!   for nout = 1:2
%!     try
%!       out = cell (1, nout);
%!       [out{:}] = vecspan_tiled (zeros (1001, 1001), 1001, "BandHeight", 100, "Workers", 2, ...
%!                                 "Parallel", "parcellfun");
%!       error ("huge mask on workers: accepted");
%!     catch err
%!       assert (err.message, "vecspan: Not enough memory for mask 1001: it needs 8.05e+12 bytes of scratch.");
%!     end
%!   end
%! unwind_protect_cleanup
%!   pkg unload parallel
%! end_unwind_protect

%!test  # forked workers (Octave on Linux), with or without the parallel package
%! if (! (exist ("fork", "builtin") && exist ("/proc/self", "dir")))
%!   printf ("vecspan_tiled: no fork here, forked workers not tested\n");
%!   return;
%! end
%! # columns per band ('BandHeight'), workers, outputs: against one vecspan call
%! for c = 1:rows (cases)
%!   [image, args] = cases{c, :};
%!   [m, d] = vecspan (image, args{:});
%!   for w = unique ([1, 2, 5, columns(image) - 1, columns(image) + 5])
%!     for workers = [2, 3]
%!       [mt, dt] = vecspan_tiled (image, args{:}, "BandHeight", w, "Workers", workers, ...
%!                                 "Parallel", "fork");
%!       assert (same_bits (mt, m) && same_bits (dt, d), "case %d, width %d, %d workers", c, w, workers);
%!       mt = vecspan_tiled (image, args{:}, "BandHeight", w, "Workers", workers, "Parallel", "fork");
%!       assert (same_bits (mt, m), "case %d, width %d, %d workers: one output", c, w, workers);
%!     end
%!   end
%! end
%! # the default bands, three per worker in widths 3:2:1, on 'auto'
%! wide = 255 * rand (30, 900, 2);
%! [m, d] = vecspan (wide, 5, 1);
%! [mt, dt] = vecspan_tiled (wide, 5, 1, "Workers", 4);
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! # many workers, forked as a tree (the caller forks some, they fork the
%! # rest): the call leaves no process, no shared memory and no folder
%! shm = @() numel (dir ("/dev/shm"));
%! before = shm ();
%! [mt, dt] = vecspan_tiled (wide, 5, 1, "Workers", 13, "BandHeight", 13, "Parallel", "fork");
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! assert (str2double (nthargout (2, @system, sprintf ("ps -o comm= --ppid %d | grep -c '^octave'", ...
%!                                                     getpid ()))), 0);
%! assert (isempty (strfind (fileread ("/proc/self/maps"), "vecspan_tiled")), "shared memory left");
%! assert (shm (), before);
%! # a band that fails on a worker is computed again here: vecspan's message
%! for nout = 1:2
%!   try
%!     out = cell (1, nout);
%!     [out{:}] = vecspan_tiled (zeros (1001, 1001), 1001, "BandHeight", 100, "Workers", 2, ...
%!                               "Parallel", "fork");
%!     error ("huge mask on forked workers: accepted");
%!   catch err
%!     assert (err.message, "vecspan: Not enough memory for mask 1001: it needs 8.05e+12 bytes of scratch.");
%!   end
%! end
%! # the results need memory beside the outputs: with too little, 'auto'
%! # takes the parallel package's workers or none
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! unwind_protect
%!   assert (run_forked ("fits", 2^20));
%!   assert (! run_forked ("fits", 1e18));
%! unwind_protect_cleanup
%!   cd (here);
%! end_unwind_protect

%!test  # the forked workers' helper: bands claimed once each, results checked, the memory gone at the end
%! if (! (exist ("fork", "builtin") && exist ("/proc/self", "dir")))
%!   printf ("vecspan_tiled: no fork here, forked workers not tested\n");
%!   return;
%! end
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! id = [];
%! unwind_protect
%!   id = fork_results ("open", 4, [1 3], [2 5], 2, 2);
%!   assert (! isempty (strfind (fileread ("/proc/self/maps"), "memfd:vecspan_tiled")));
%!   assert ([fork_results("claim", id), fork_results("claim", id), fork_results("claim", id)], [1 2 0]);
%!   m = reshape (1:20, 4, 5);
%!   for bad = {{2, 1, m, m, m}, {2, 1, m}, {2, 4, m, m}, {2, 1, m(1:3, :), m}, {2, 1, m, single(m)}, ...
%!              {2, 1, m, complex(m)}, {2, 1, m, {m}}, {3, 1, m, m}, {0, 1, m, m}, {1.5, 1, m, m}}
%!     try
%!       fork_results ("put", id, bad{1}{:});
%!       error ("put: accepted");
%!     catch err
%!       assert (err.identifier, "vecspan_tiled:worker");
%!     end
%!   end
%!   fork_results ("put", id, 2, 2, m, -m);      # columns 2:4 of a 4 x 5 band
%!   fork_results ("put", id, 1, 1, m(:, 1:2), -m(:, 1:2));
%!   [magnitude, direction] = deal (zeros (4, 5));   # one array: filling both would mix them
%!   try
%!     fork_results ("collect", id, magnitude, direction);
%!     error ("collect into one array twice: accepted");
%!   catch err
%!     assert (err.identifier, "vecspan_tiled:worker");
%!   end
%!   assert (magnitude, zeros (4, 5));
%!   magnitude = zeros (4, 5);
%!   direction = zeros (4, 5);
%!   [copied, status, holders] = fork_results ("collect", id, magnitude, direction);
%!   assert (sort (copied), [1 2]);
%!   assert (status, [2 2]);
%!   assert (holders, [getpid() getpid()]);
%!   assert (magnitude, m(:, [1 2 2 3 4]));
%!   assert (direction, -m(:, [1 2 2 3 4]));
%!   assert (fork_results ("collect", id, magnitude, direction), zeros (1, 0));  # each band once
%!   try
%!     fork_results ("collect", id, zeros (4, 4), direction);
%!     error ("collect into the wrong outputs: accepted");
%!   catch err
%!     assert (err.identifier, "vecspan_tiled:worker");
%!   end
%! unwind_protect_cleanup
%!   fork_results ("close", id);
%!   cd (here);
%! end_unwind_protect
%! fork_results ("close", id);                    # twice: nothing
%! assert (isempty (strfind (fileread ("/proc/self/maps"), "memfd:vecspan_tiled")));
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! unwind_protect
%!   try
%!     fork_results ("claim", id);
%!     error ("a closed call: accepted");
%!   catch err
%!     assert (regexprep (err.message, '^fork_results: ', ''), "vecspan_tiled: the forked workers' results are no longer there.");
%!   end
%! unwind_protect_cleanup
%!   cd (here);
%! end_unwind_protect

%!function text = stat_of (pid)
%! # /proc/PID/stat, or "" for a process that is gone
%! text = "";
%! fid = fopen (sprintf ("/proc/%d/stat", pid), "r");
%! if (fid >= 0)
%!   text = fgetl (fid);
%!   fclose (fid);
%! end
%!endfunction

%!function pids = in_group (group)
%! # the processes of a process group
%! pids = [];
%! for entry = dir ("/proc")'
%!   pid = str2double (entry.name);
%!   text = stat_of (pid);
%!   if (! isnan (pid) && ischar (text) && ! isempty (text))
%!     fields = strsplit (text(find (text == ")", 1, "last") + 2:end));
%!     if (str2double (fields{3}) == group)
%!       pids(end + 1) = pid;
%!     end
%!   end
%! end
%!endfunction

%!test  # a worker done and gone before the caller adopts it: the workers it forked are still waited for and killed
%! if (! (exist ("fork", "builtin") && exist ("/proc/self", "dir")))
%!   printf ("vecspan_tiled: no fork here, forked workers not tested\n");
%!   return;
%! end
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! id = [];
%! pid = -1;
%! unwind_protect
%!   id = fork_results ("open", 4, 1, 2, 1, 2);
%!   pid = fork ();
%!   if (pid == 0)
%!     # the worker: it joins, forks one more that stays, and replaces itself,
%!     # all before the caller gets to adopt it
%!     unwind_protect
%!       fork_results ("join", id);
%!       if (fork () == 0)
%!         exec ("/bin/sleep", {"30"});
%!       end
%!       exec ("/bin/true", {});
%!     unwind_protect_cleanup
%!       kill (getpid (), 9);
%!     end_unwind_protect
%!   end
%!   for wait = 1:1000
%!     text = stat_of (pid);
%!     if (isempty (text) || text(find (text == ")", 1, "last") + 2) == "Z")
%!       break;
%!     end
%!     pause (0.01);
%!   end
%!   assert (numel (in_group (pid)), 2);               # the ended worker and the one it forked
%!   fork_results ("adopt", id, pid);
%!   [pids, signals, on_purpose, left] = fork_results ("reap", id, pid);
%!   assert (pids, pid);
%!   assert (left, true);                              # its worker is still there
%!   fork_results ("stop", id, pid);
%!   assert (in_group (pid), []);                      # killed and reaped
%! unwind_protect_cleanup
%!   if (pid > 1 && ! isempty (in_group (pid)))
%!     kill (-pid, 9);
%!   end
%!   fork_results ("close", id);
%!   cd (here);
%! end_unwind_protect

%!test  # images go to parcellfun and the cluster as bytes only when bytes hold every value's bits
%! here = pwd ();
%! cd (fullfile (fileparts (which ("vecspan_tiled")), "private"));
%! unwind_protect
%!   if (exist ("image_bytes", "file") != 3)
%!     printf ("vecspan_tiled: no image_bytes helper here, byte images not tested\n");
%!     return;
%!   end
%!   ## the definition: uint8 rounds, saturates and makes NaN 0, so its values
%!   ## must compare equal to the image's, and no 0 of the image may be -0
%!   reference = @(x) isa (x, "double") && isreal (x) && ! issparse (x) && ! isempty (x) ...
%!                    && isequal (uint8 (x), x) && ! any (1 ./ x(uint8 (x) == 0) < 0);
%!   rand ("seed", 3);
%!   bytes = round (255 * rand (5, 4, 3));
%!   cases = {bytes, bytes(:, :, 1), 7, 0, 255, zeros(1, 0), []};
%!   for bad = [-0, NaN, Inf, -Inf, 255.5, 256, -1, 0.5, 1e300, 5e-324, -5e-324, 254.99999999999997]
%!     odd = bytes;
%!     odd(2, 3, 2) = bad;
%!     cases{end + 1} = odd;
%!   end
%!   cases = [cases, {single(bytes), uint8(bytes), int16(bytes), bytes > 100, complex(bytes), ...
%!                    sparse(bytes(:, :, 1)), "text"}];
%!   for c = 1:numel (cases)
%!     x = cases{c};
%!     got = image_bytes (x);
%!     if (reference (x))
%!       assert (isa (got, "uint8") && isequal (size (got), size (x)) && isequal (got, uint8 (x)), ...
%!               "case %d: not the bytes", c);
%!     else
%!       assert (isa (got, "double") && isequal (size (got), [0 0]), "case %d: bytes", c);
%!     end
%!   end
%!   assert (class (byte_copy (bytes)), "uint8");
%!   assert (same_bits (byte_copy (-bytes), -bytes));
%!   fail ("image_bytes (bytes, 1)", "wrong arguments");
%!   fail ("[a, b] = image_bytes (bytes)", "wrong arguments");
%! unwind_protect_cleanup
%!   cd (here);
%! end_unwind_protect

%!test  # with parcellfun the caller holds about one band, whatever the band width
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
%!   image = 255 * rand (400, 1200, 3);        # not bytes: sent as doubles
%!   [m, d] = vecspan (image, 5);
%!   vecspan_tiled (image(:, 1:40, :), 5, "BandWidth", 5, "Workers", 4);  # starts the workers
%!   before = kb ("VmRSS");
%!   fid = fopen ("/proc/self/clear_refs", "w");  # the peak starts again from here
%!   fputs (fid, "5");
%!   fclose (fid);
%!   [mt, dt] = vecspan_tiled (image, 5, "BandWidth", 1, "Workers", 4, "Progress", false);
%!   added = (kb ("VmHWM") - before) * 1024;
%!   assert (same_bits (mt, m) && same_bits (dt, d));
%!   # every band with its halo and its results at once would be 92 MB more
%!   outputs = 2 * numel (m) * 8;
%!   assert (added < outputs + 16 * 2^20, "the caller grew by %.0f MB", added / 2^20);
%! unwind_protect_cleanup
%!   pkg unload parallel
%! end_unwind_protect

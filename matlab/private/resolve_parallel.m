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

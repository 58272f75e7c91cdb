function varargout = run_forked(what, varargin)
% Octave only (MATLAB has no fork, and never calls this file): the workers'
% guards are unwind_protect blocks, the one construct that ends a worker on
% any interrupt while letting the caller's interrupts through (an onCleanup
% that runs as a function returns swallows an interrupt that lands in it).
% All bands on worker processes forked from this one (Octave on Linux). A
% forked worker shares the caller's memory until either writes to it, so it
% reads the image in place: nothing of the image is copied or sent. Bands
% are of columns, so that a band of every channel, and its results, are
% contiguous. The workers take the bands in order, each claiming the next
% one that no other has (mkdir is atomic), and write a band's results to a
% file in a private folder, then a done marker; the caller polls the
% markers in pauses that Ctrl-C ends at once, and reads each band done into
% the outputs while the workers go on. Starting a worker is a fork, some
% 6 ms: every start is quick, and none waits for another.
%
%   root = run_forked ('root', bytes[, candidate])
%     the folder for the workers' files, candidate or /dev/shm, a memory
%     file system: '' when it is missing or has less room than bytes (then
%     the bands go to the workers of the parallel package instead).
%   stream = run_forked ('start', image, first, last, lo, hi, positional,
%                        want_direction, workers, root, state, started,
%                        expected)
%     forks the workers; state('folder') and state('pids') get the folder
%     and the workers not yet reaped, for the call's cleanup. EXPECTED: the
%     seconds that the largest band is expected to take (see patience).
%   [stream, ks, mags, dirs, per_band] = run_forked ('next', stream, state)
%     waits for the next band done and returns its number, its results
%     (the band's own columns; mags{1} is 'failed' for a band that failed
%     there) and {the run's time per band still to do}.
%   run_forked ('stop', pids, search)
%     kills and reaps the workers, whatever they do; with SEARCH, also any
%     that an interrupt kept from being recorded.
switch what
  case 'root'
    varargout{1} = root_with_room(varargin{:});
  case 'start'
    varargout{1} = start(varargin{:});
  case 'next'
    [varargout{1:5}] = next(varargin{:});
  case 'stop'
    stop(varargin{:});
end
end

function root = root_with_room(bytes, candidate)
% Files under /dev/shm live in memory, which they take from the machine:
% the results of all bands may wait there at once, so all of them must fit,
% with a tenth to spare for everyone else. df is the one portable way to
% ask a file system's free room.
if nargin < 2
  candidate = '/dev/shm';
end
root = '';
if ~isfolder(candidate)
  return
end
[status, text] = system(sprintf('df -P -k ''%s'' 2>/dev/null', candidate));
numbers = regexp(text, '\n\S+\s+(\d+)\s+(\d+)\s+(\d+)', 'tokens', 'once');
if status ~= 0 || isempty(numbers)
  return
end
free = str2double(numbers{3}) * 1024;
if free >= 1.1 * bytes + 2^24
  root = candidate;
end
end

function stream = start(image, first, last, lo, hi, positional, want_direction, workers, root, ...
                        state, started, expected)
nbands = numel(lo);
folder = private_folder(root);
state('folder') = folder;
names = band_files(folder, nbands);
pids = zeros(1, 0);
me = getpid();
% A worker must not stop in the debugger on an interrupt (it would read the
% terminal): set so before the fork, for the caller again after it.
debugging = debug_on_interrupt(false);
unwind_protect
  for w = 1:min(workers, nbands)
    % An interrupt may land at any statement, in the caller and in the new
    % worker alike (one pending at the fork is pending in both): the worker
    % never gets past this block, and the caller records every worker it
    % knows of. One that an interrupt cut off before its process id was
    % assigned is found by 'stop' all the same.
    pid = -1;
    unwind_protect
      pid = fork();
      if pid == 0
        work(image, first, last, lo, hi, positional, want_direction, folder, names);
      end
    unwind_protect_cleanup
      if getpid() ~= me
        become_nothing(folder);
      end
      if pid > 0 && ~any(state('pids') == pid)
        pids(end + 1) = pid; %#ok<AGROW>
        state('pids') = pids;
      end
    end_unwind_protect
    if pid < 0
      break  % the system refuses more processes: the bands go to those there are
    end
  end
unwind_protect_cleanup
  debug_on_interrupt(debugging);
end_unwind_protect
if isempty(pids)
  error('vecspan_tiled:worker', 'vecspan_tiled: no worker process could be forked.');
end
stream = struct('first', first, 'last', last, 'lo', lo, 'hi', hi, 'rows', size(image, 1), ...
                'want_direction', want_direction, 'folder', folder, 'names', names, ...
                'started', started, 'claimed', 0, 'claimed_at', zeros(1, nbands), ...
                'collected', false(1, nbands), 'slowest', 0, 'workers', numel(pids), ...
                'took', 0, 'took_columns', 0, 'expected', expected, 'moved', toc(started));
end

function per_band = estimate(stream)
% The run's time for each band still to do: the bands differ in width, and
% a column takes took / took_columns on one worker, with all workers at
% once.
left = sum(stream.last(~stream.collected) - stream.first(~stream.collected) + 1);
per_band = 0;
if stream.took_columns > 0 && left > 0
  per_band = stream.took / stream.took_columns * left / stream.workers / sum(~stream.collected);
end
end

function names = band_files(folder, nbands)
% The paths of each band's files, made once: building a path costs some
% 20 us, and the caller looks for the markers of every band out in each
% round of its wait.
names = struct('claim', cell(1, nbands), 'out', [], 'done', [], 'failed', [], 'refused', []);
for k = 1:nbands
  base = fullfile(folder, sprintf('%d', k));
  names(k).claim = [base '.claim'];
  names(k).out = [base '.out'];
  names(k).done = [base '.done'];
  names(k).failed = [base '.failed'];
  names(k).refused = [base '.refused'];
end
end

function work(image, first, last, lo, hi, positional, want_direction, folder, names)
% A forked worker: bands until none is left, then it ends. It runs on the
% caller's stack, which it must never return through: the caller's cleanups
% (its own and its callers') are not its to run, and it must not get back
% to a prompt. So whatever happens, an error or Ctrl-C (which a terminal
% sends to the workers too), it replaces itself with a program that does
% nothing, and none of the Octave process it was runs again.
unwind_protect
  me = getpid();
  caller = getppid();
  for k = 1:numel(lo)
    if getppid() ~= caller
      break  % the caller was killed: nobody reads the results any more
    end
    [made, message] = mkdir(names(k).claim);
    if ~made || ~isempty(message)  % mkdir says "directory exists" and succeeds
      continue
    end
    fclose(fopen(fullfile(folder, sprintf('%d-%d.started', k, me)), 'w'));
    try
      keep = (first(k):last(k)) - lo(k) + 1;
      band = image(:, lo(k):hi(k), :);
      if want_direction
        [m, d] = vecspan(band, positional{:});
        results = {m, d};
      else
        results = {vecspan(band, positional{:})};
      end
      band = [];
      what = write_band_file(names(k).out, results, size(image, 1), hi(k) - lo(k) + 1, keep);
      if ~isempty(what)
        % Not vecspan's answer (another vecspan on the path): said, and
        % not touched. The marker appears by a rename, with its text whole.
        fid = fopen([names(k).refused '-'], 'w');
        fputs(fid, what);
        fclose(fid);
        rename([names(k).refused '-'], names(k).refused);
        continue
      end
      fclose(fopen(names(k).done, 'w'));
    catch %#ok<CTCH>
      fclose(fopen(names(k).failed, 'w'));
    end
  end
unwind_protect_cleanup
  become_nothing(folder);
end_unwind_protect
end

function become_nothing(folder)
% A forked worker's end: the process becomes a program that does nothing,
% so that none of the Octave process it was runs again. exec first saves
% the command history, which can fail (a home folder where the history
% cannot be written) and raise an error in place of the exec: the history
% is turned off before it. Whatever exec does (fails, raises, or is
% interrupted), the process then kills itself, after a marker that tells
% the caller that it ended on purpose and not by someone else's kill.
unwind_protect
  try
    fclose(fopen(fullfile(folder, sprintf('%d.ended', getpid())), 'w'));
  catch %#ok<CTCH>
    % no folder any more: the caller finds that out for itself
  end
  history_save(false);
  exec('true', {});
unwind_protect_cleanup
  kill(getpid(), 9);
end_unwind_protect
end

function [stream, ks, mags, dirs, per_band] = next(stream, state)
% Returns once some band is done or failed. Meanwhile: a worker that has
% died ends the call, naming it; so does one that holds a band for far
% longer than the bands take (see patience), stopped or hung, and so do
% workers that take no band for as long; and so does a call whose bands can
% no longer all come: its folder gone, or every worker ended.
names = stream.names;
nbands = numel(names);
while true
  % Workers all ended before this round's look at the markers have left
  % every marker they will: if it finds none new, no band is to come.
  ended = isempty(state('pids'));
  now_at = toc(stream.started);
  while stream.claimed < nbands && stat_ok(names(stream.claimed + 1).claim)
    stream.claimed = stream.claimed + 1;
    stream.claimed_at(stream.claimed) = now_at;
    stream.moved = now_at;
  end
  for k = find(~stream.collected(1:stream.claimed))
    if stat_ok(names(k).done)
      stream.collected(k) = true;
      stream.moved = now_at;
      took = now_at - stream.claimed_at(k);
      stream.slowest = max(stream.slowest, took);
      stream.took = stream.took + took;
      stream.took_columns = stream.took_columns + stream.last(k) - stream.first(k) + 1;
      [mags, dirs] = band_results(stream, k);
      ks = k;
      per_band = {estimate(stream)};
      return
    end
    if stat_ok(names(k).refused)
      % What the worker's vecspan gave, in its words: outside input, read
      % only as a short text of plain characters.
      fid = fopen(names(k).refused, 'r');
      what = fread(fid, [1, 80], '*char');
      fclose(fid);
      what = plain_text(what);
      refuse_answer('vecspan_tiled:worker', band_holder(stream.folder, k, 'forked'), what, stream.rows, ...
                    stream.hi(k) - stream.lo(k) + 1);
    end
    if stat_ok(names(k).failed)
      stream.collected(k) = true;
      stream.moved = now_at;
      ks = k;
      mags = {'failed'};
      dirs = {[]};
      per_band = {estimate(stream)};
      return
    end
  end
  check_folder(stream.folder);
  if ended
    error('vecspan_tiled:worker', ...
          ['vecspan_tiled: every forked worker ended before band %d was done; nothing was ' ...
           'returned.'], find(~stream.collected, 1));
  end
  reap(state, stream);
  out = find(~stream.collected(1:stream.claimed));
  if ~isempty(out)
    [late, j] = max(now_at - stream.claimed_at(out));
    patience(late, stream.slowest, stream.expected, @() band_holder(stream.folder, out(j), 'forked'));
  elseif patience(now_at - stream.moved, stream.slowest, stream.expected)
    error('vecspan_tiled:worker', ...
          ['vecspan_tiled: no forked worker has taken band %d in %.0f s, stopped, hung or ' ...
           'lost; nothing was returned, and the workers were stopped.'], stream.claimed + 1, ...
          now_at - stream.moved);
  end
  pause(0.002);
end
end

function tf = stat_ok(name)
% Whether the file is there, by stat, some 8 us: exist (..., 'file') takes
% some 280 us.
[~, failed] = stat(name);
tf = failed == 0;
end

function reap(state, stream)
% Workers that have ended: reaped, and dropped from state('pids'). One
% killed by a signal (the system when memory runs out, or a user) ends the
% call; so does one that ended while it held a band.
pids = state('pids');
for pid = pids
  [got, status] = waitpid(pid, WNOHANG());
  if got ~= pid
    continue
  end
  pids(pids == pid) = [];
  state('pids') = pids;
  if WIFSIGNALED(status) && ~(WTERMSIG(status) == 9 ...
                              && stat_ok(fullfile(stream.folder, sprintf('%d.ended', pid))))
    error('vecspan_tiled:workerDied', ...
          ['vecspan_tiled: forked worker process %d died (killed by signal %d) before its band was ' ...
           'done; nothing was returned. The other workers were stopped.'], pid, WTERMSIG(status));
  end
  for k = find(~stream.collected(1:stream.claimed))
    if stat_ok(fullfile(stream.folder, sprintf('%d-%d.started', k, pid))) ...
        && ~stat_ok(stream.names(k).done) && ~stat_ok(stream.names(k).failed) ...
        && ~stat_ok(stream.names(k).refused)
      error('vecspan_tiled:worker', ...
            ['vecspan_tiled: forked worker process %d ended before its band %d was done; nothing ' ...
             'was returned. The other workers were stopped.'], pid, k);
    end
  end
end
end

function [mags, dirs] = band_results(stream, k)
% Band K's results as the worker wrote them, the band's own columns. A file
% that went with the call's folder after its marker was seen is the
% folder's loss, not the worker's fault: that is looked at first.
try
  results = read_band_file(stream.names(k).out, stream.rows, stream.last(k) - stream.first(k) + 1, ...
                           1 + stream.want_direction, @() band_holder(stream.folder, k, 'forked'));
catch err
  check_folder(stream.folder);
  rethrow(err);
end
mags = results(1);
dirs = {[]};
if stream.want_direction
  dirs = results(2);
end
end

function stop(pids, search)
% Killed at once, busy, stopped or hung: SIGKILL needs no answer. A worker
% that has already ended and is not yet reaped keeps its process id, so no
% other process can be hit. SEARCH (after an interrupt or error): also the
% children of this process that are still copies of it (the same command
% line), as a worker whose process id an interrupt kept from the caller.
if nargin >= 2 && search
  pids = union(pids, forked_children());
end
for pid = pids
  kill(pid, 9);
end
for pid = pids
  waitpid(pid);
end
end

function pids = forked_children()
pids = zeros(1, 0);
if ~exist('/proc/self/stat', 'file')
  return
end
me = getpid();
mine = fileread(sprintf('/proc/%d/cmdline', me));
names = readdir('/proc');
for e = 1:numel(names)
  pid = str2double(names{e});
  if isnan(pid) || pid == me
    continue
  end
  try
    text = fileread(sprintf('/proc/%d/stat', pid));
    fields = strsplit(strtrim(text(find(text == ')', 1, 'last') + 2:end)), ' ');
    if numel(fields) >= 2 && str2double(fields{2}) == me ...
        && strcmp(fileread(sprintf('/proc/%d/cmdline', pid)), mine)
      pids(end + 1) = pid; %#ok<AGROW>
    end
  catch %#ok<CTCH>
    % gone meanwhile
  end
end
end

function varargout = run_forked(what, varargin)
% Octave only (MATLAB has no fork, and never calls this file): the workers'
% guards are unwind_protect blocks, the one construct that ends a worker on
% any interrupt while letting the caller's interrupts through (an onCleanup
% that runs as a function returns swallows an interrupt that lands in it).
% All bands on worker processes forked from this one (Octave on Linux). A
% forked worker shares the caller's memory until either writes to it, so it
% reads the image in place: nothing of the image is copied or sent. Bands
% are of columns, so that a band of every channel, and its results, are
% contiguous. The results come back through memory shared with the workers
% (private/fork_results, a MEX file: one mapping made before the first
% fork): the workers take the bands in order, each claiming the next one
% that no other has, write a band's own columns into the mapping, and mark
% it done there; the caller looks at the marks in pauses that Ctrl-C ends
% at once, and copies each band done into the outputs while the workers go
% on. Starting a worker is a fork, some 4 ms for an Octave that holds a
% 12 MP image (the page tables are copied): the caller forks a few, and
% each of those forks more, so that the last of 15 starts four forks after
% the call, not fifteen. The workers are in process groups of their own,
% and the caller is their subreaper for the call: however the call ends,
% every worker is killed and reaped, those that workers forked too.
%
%   fits = run_forked ('fits', bytes)
%     whether the memory that the system reports available holds BYTES
%     (the results of every band, waiting at once, and the outputs), with
%     a tenth to spare.
% The backends' shape (see vecspan_tiled), and one more:
%   fits = run_forked ('fits', bytes)
%     whether the memory that the system reports available holds BYTES
%     (the results of every band, waiting at once, and the outputs), with
%     a tenth to spare.
% 'start' forks the workers; state('shared') and state('pids') get the
% shared results and the workers the caller forked, for 'stop'. 'next'
% returns bands 'copied' (their columns are in MAGNITUDE and DIRECTION,
% filled in place: arrays of the call's own, handed nowhere else) or
% 'failed'. 'stop' kills and reaps the workers, whatever they do; after an
% early end, also any that an interrupt kept from being recorded. Then the
% shared memory goes.
switch what
  case 'fits'
    varargout{1} = fork_results('fits', ceil(1.1 * varargin{1}) + 2^24);
  case 'start'
    varargout{1} = start(varargin{:});
  case 'next'
    [varargout{1:4}] = next(varargin{:});
  case 'stop'
    stop(varargin{:});
end
end

function stream = start(job, state)
image = job.image;
[first, last, lo, hi] = deal(job.first, job.last, job.lo, job.hi);
nbands = numel(lo);
workers = min(job.options.workers, nbands);
state('shared') = [];
state('pids') = zeros(1, 0);
shared = helper('open', size(image, 1), first, last, 1 + job.want_direction, workers);
state('shared') = shared;
pids = zeros(1, 0);
me = getpid();
% A worker must not stop in the debugger on an interrupt (it would read the
% terminal): set so before the fork, for the caller again after it.
debugging = debug_on_interrupt(false);
unwind_protect
  % The caller forks the first of each part of the workers, half of those
  % left each time (8, 4, 2, 1 of 15), and each forks the rest of its part
  % in the same way: no process forks more than four, and the last of 15
  % workers starts four forks after the call does. (Forks side by side of
  % one memory are slower each, as they count the same pages: a caller
  % that forks fewer, with deeper trees below, ends later.)
  left = workers;
  while left > 0
    part = ceil(left / 2);
    % An interrupt may land at any statement, in the caller and in the new
    % worker alike (one pending at the fork is pending in both): the worker
    % never gets past this block, and the caller records every worker it
    % knows of. One that an interrupt cut off before its process id was
    % assigned is found by 'stop' all the same.
    pid = -1;
    unwind_protect
      pid = fork();
      if pid == 0
        work(job, shared, me, part - 1);
      end
    unwind_protect_cleanup
      if getpid() ~= me
        become_nothing(shared);
      end
      if pid > 0 && ~any(state('pids') == pid)
        pids(end + 1) = pid; %#ok<AGROW>
        state('pids') = pids;
        fork_results('adopt', shared, pid);
      end
    end_unwind_protect
    if pid < 0
      break  % the system refuses more processes: the bands go to those there are
    end
    left = left - part;
  end
unwind_protect_cleanup
  debug_on_interrupt(debugging);
end_unwind_protect
if isempty(pids)
  error('vecspan_tiled:worker', 'vecspan_tiled: no worker process could be forked.');
end
stream = struct('first', first, 'last', last, 'lo', lo, 'hi', hi, 'rows', size(image, 1), ...
                'state', state, 'shared', shared, 'started', job.started, ...
                'claimed_at', NaN(1, nbands), ...
                'collected', false(1, nbands), 'status', zeros(1, nbands), ...
                'holders', zeros(1, nbands), 'left', true, 'slowest', 0, 'workers', workers, ...
                'took', 0, 'took_columns', 0, 'expected', job.expected, 'moved', toc(job.started));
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

function work(job, shared, caller, below)
% A forked worker: it forks BELOW more (half of them through its first
% child, and so on), then takes bands until none is left, and ends. It runs
% on the caller's stack, which it must never return through: the caller's
% cleanups (its own and its callers') are not its to run, and it must not
% get back to a prompt. So whatever happens, an error or Ctrl-C, it
% replaces itself with a program that does nothing, and none of the Octave
% process it was runs again.
unwind_protect
  fork_results('join', shared);
  parent = getppid();
  while below > 0
    part = ceil(below / 2);
    pid = fork();
    if pid == 0
      fork_results('join', shared);
      parent = getppid();
      below = part - 1;
      continue
    end
    if pid < 0
      break
    end
    fork_results('adopt', shared, pid);
    below = below - part;
  end
  while true
    % The caller killed: nobody reads the results any more. A worker whose
    % parent worker has ended is the caller's child.
    now_parent = getppid();
    if now_parent ~= parent && now_parent ~= caller
      break
    end
    k = fork_results('claim', shared);
    if k == 0
      break
    end
    try
      results = cell(1, 1 + job.want_direction);
      [results{:}] = vecspan(job.image(:, job.lo(k):job.hi(k), :), job.positional{:});
      what = '';
      for j = 1:numel(results)
        if isempty(what) && ~is_vecspan_array(results{j}, size(job.image, 1), ...
                                              job.hi(k) - job.lo(k) + 1)
          % Not vecspan's answer (another vecspan on the path): said, and
          % not touched.
          what = value_text(results{j});
        end
      end
      if isempty(what)
        fork_results('put', shared, k, job.keep{k}(1), results{:});
      else
        fork_results('refuse', shared, k, what);
      end
    catch %#ok<CTCH>
      fork_results('fail', shared, k);
    end
  end
unwind_protect_cleanup
  become_nothing(shared);
end_unwind_protect
end

function become_nothing(shared)
% A forked worker's end: the process becomes a program that does nothing,
% so that none of the Octave process it was runs again. exec first saves
% the command history, which can fail (a home folder where the history
% cannot be written) and raise an error in place of the exec: the history
% is turned off before it. Whatever exec does (fails, raises, or is
% interrupted), the process then kills itself, after a mark in the shared
% memory that tells the caller that it ended on purpose and not by someone
% else's kill.
unwind_protect
  try
    fork_results('ended', shared);
  catch %#ok<CTCH>
    % the caller finds out for itself
  end
  history_save(false);
  exec('true', {});
unwind_protect_cleanup
  kill(getpid(), 9);
end_unwind_protect
end

function [stream, ks, results, per_band] = next(stream, magnitude, direction)
% Returns once some bands are done or failed, those done copied into the
% outputs. Meanwhile: a worker that has died ends the call, naming it; so
% does one that holds a band for far longer than the bands take (see
% patience), stopped or hung, and so do workers that take no band for as
% long; and so does a call whose bands can no longer all come: every worker
% ended.
nbands = numel(stream.lo);
outputs = {magnitude};
if ~isempty(direction)
  outputs{2} = direction;
end
while true
  % Workers all ended before this round's look at the bands have left every
  % mark they will: if it finds none new, no band is to come.
  ended = ~stream.left;
  now_at = toc(stream.started);
  [copied, status, holders, texts] = helper('collect', stream.shared, outputs{:});
  stream = take_status(stream, status, holders, now_at);
  failed = find(status == 3 & ~stream.collected);
  refused = find(status == 4, 1);
  if ~isempty(refused)
    % What the worker's vecspan gave, in its words: outside input, read
    % only as a short text of plain characters.
    refuse_answer('vecspan_tiled:worker', holder_name(stream, refused), plain_text(texts{refused}), ...
                  stream.rows, stream.hi(refused) - stream.lo(refused) + 1);
  end
  ks = [copied, failed];
  if ~isempty(ks)
    for k = copied
      took = now_at - stream.claimed_at(k);
      stream.slowest = max(stream.slowest, took);
      stream.took = stream.took + took;
      stream.took_columns = stream.took_columns + stream.last(k) - stream.first(k) + 1;
    end
    stream.collected(ks) = true;
    stream.moved = now_at;
    results = [repmat({'copied'}, 1, numel(copied)), repmat({'failed'}, 1, numel(failed))];
    per_band = {estimate(stream)};
    return
  end
  if ended
    error('vecspan_tiled:worker', ...
          ['vecspan_tiled: every forked worker ended before band %d was done; nothing was ' ...
           'returned.'], find(~stream.collected, 1));
  end
  stream = reap(stream);
  out = find(stream.status == 1 & ~stream.collected);
  if ~isempty(out)
    [late, j] = max(now_at - stream.claimed_at(out));
    patience(late, stream.slowest, stream.expected, @() holder_name(stream, out(j)));
  elseif patience(now_at - stream.moved, stream.slowest, stream.expected)
    error('vecspan_tiled:worker', ...
          ['vecspan_tiled: no forked worker has taken band %d in %.0f s, stopped, hung or ' ...
           'lost; nothing was returned, and the workers were stopped.'], ...
          find(stream.status == 0, 1), now_at - stream.moved);
  end
  pause(0.002);
end
end

function stream = take_status(stream, status, holders, now_at)
% The bands' status words as the caller last read them (0 free, 1 claimed,
% 2 done, 3 failed, 4 refused; fork_results has checked them), and when
% each band was first seen taken.
new = isnan(stream.claimed_at) & status > 0;
stream.claimed_at(new) = now_at;
if any(new)
  stream.moved = now_at;
end
stream.status = status;
stream.holders = holders;
end

function who = holder_name(stream, k)
% The worker that took band K, by the process id the shared memory holds.
who = sprintf('the forked worker that took band %d', k);
if stream.holders(k) > 0
  who = sprintf('forked worker process %d', stream.holders(k));
end
end

function stream = reap(stream)
% Workers that have ended: reaped, and dropped from state('pids'). One
% killed by a signal (the system when memory runs out, or a user) ends the
% call; so does one that ended while it held a band. Workers forked by
% workers are found through their groups, or, while their parent lives, as
% holders of a band that have ended.
state = stream.state;
[pids, signals, on_purpose, stream.left, status, holders] = helper('reap', stream.shared, ...
                                                                   state('pids'));
state('pids') = setdiff(state('pids'), pids);
stream.left = stream.left || ~isempty(state('pids'));
for j = 1:numel(pids)
  if signals(j) > 0 && ~(signals(j) == 9 && on_purpose(j))
    error('vecspan_tiled:workerDied', ...
          ['vecspan_tiled: forked worker process %d died (killed by signal %d) before its band was ' ...
           'done; nothing was returned. The other workers were stopped.'], pids(j), signals(j));
  end
  % The status read after the reap: a band done just before its worker
  % ended is done.
  k = find(status == 1 & holders == pids(j) & ~stream.collected, 1);
  if ~isempty(k)
    error('vecspan_tiled:worker', ...
          ['vecspan_tiled: forked worker process %d ended before its band %d was done; nothing ' ...
           'was returned. The other workers were stopped.'], pids(j), k);
  end
end
end

function stop(state)
% Killed at once, busy, stopped or hung: SIGKILL needs no answer. A worker
% that has already ended and is not yet reaped keeps its process id, so no
% other process can be hit. After an interrupt or error (SEARCH): also the
% children of this process that are still copies of it (the same command
% line), as a worker whose process id an interrupt kept from the caller,
% or one forked by a worker that could not join the workers' group.
[shared, pids] = deal([]);
if isKey(state, 'pids')
  shared = state('shared');
  pids = state('pids');
end
search = ~state('ended');
if isempty(shared) && isempty(pids) && ~search
  return
end
unwind_protect
  if ~isempty(shared)
    helper('stop', shared, pids);
  end
  if search
    for round = 1:10
      more = octave_children();
      more = [more([more.copy]).pid];
      if isempty(more)
        break
      end
      for pid = more
        kill(pid, 9);
      end
      for pid = more
        waitpid(pid);
      end
    end
  elseif isempty(shared)
    for pid = pids
      kill(pid, 9);
    end
    for pid = pids
      waitpid(pid);
    end
  end
unwind_protect_cleanup
  if ~isempty(shared)
    fork_results('close', shared);
  elseif search
    fork_results('close', 0);  % one opened as an interrupt landed
  end
end_unwind_protect
end

function varargout = helper(varargin)
% fork_results, for the caller: its errors, which the host prefixes with
% the helper's name, in vecspan_tiled's words alone.
try
  [varargout{1:nargout}] = fork_results(varargin{:});
catch err
  error(err.identifier, '%s', regexprep(err.message, '^fork_results: ', ''));
end
end

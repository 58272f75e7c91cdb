function varargout = run_parcellfun(what, varargin)
% All bands on the parallel package's workers: the backends' shape (see
% vecspan_tiled). Where the package has the primitives that parcellfun is
% made of, through them: a band goes out whenever a worker is free, and
% each result goes to the caller as it comes in, so that the caller holds
% the image, the outputs and one band at a time, and no worker waits at
% the end of a chunk. Versions of the package without them get chunks of
% bands, each one parcellfun call. 'start' starts the workers (the package
% keeps those that are there) and gives them the job; state('folder') gets
% the markers' folder. 'stop' stops the workers unless the call ended and
% 'KeepWorkers' keeps them, and removes the folder.
%
% Most of a call on many processes goes to copying bands out of the image
% and sending them. A picture of 8-bit values held as doubles goes as bytes
% instead, an eighth of both; each band turns back into the very same
% doubles on its worker (byte_copy).
%
% Unlike parcellfun, the streaming does not start new workers and go on
% when the workers fail to take a job: an interrupt that lands there would
% be lost, and a Ctrl-C at a terminal makes the workers quit, so it lands
% there often. Only before the first band does that recovery lose nothing:
% workers that quit since the last call (a Ctrl-C at the prompt reaches the
% idle workers too) are replaced then.
%
% The package's wait for a result cannot be interrupted while a worker
% computes, and never ends while one is stopped or hung. So the caller does
% not wait there: each worker leaves a marker file in a private folder when
% it starts a band (named with its process id) and when it is done, and the
% caller asks the package for a result only once some band's done marker is
% there. Until then it polls the markers, in pauses that Ctrl-C ends at
% once; a band that takes far longer than the bands take (see patience)
% ends the call, naming the worker that holds it, and so does the markers'
% folder gone.
switch what
  case 'start'
    varargout{1} = start(varargin{:});
  case 'next'
    [varargout{1:4}] = next(varargin{:});
  case 'stop'
    stop(varargin{:});
end
end

function stream = start(job, state)
state('keep_workers') = job.options.keep_workers;
source = byte_copy(job.image);
if ~exist('__parcellfun_get_next_result__') %#ok<EXIST>
  stream = struct('job', job, 'source', source, 'next', 1, 'chunk', 1);
  image = job.image;
  band_bytes = 8 * (1 + ~isreal(image)) * size(image, 1) * max(job.hi - job.lo + 1) ...
               * size(image, 3) + 8 * (1 + job.want_direction) * size(image, 1) ...
               * max(job.hi - job.lo + 1);
  stream.chunk = chunk_bands(job.options.workers, band_bytes);
  return
end
lo = job.lo;
hi = job.hi;
nbands = numel(lo);
folder = private_folder(tempdir());
state('folder') = folder;
[fun, on_error] = parcellfun_job(job.positional, job.want_direction, folder);
running = min(job.options.workers, nbands);
% The primitives are called by name: MATLAB cannot parse a name that
% begins with an underscore, and it must still read this file.
% Workers kept from before may have quit since (a Ctrl-C at the prompt
% reaches them too): then the job cannot be given to them, and new ones are
% started once. Workers that this call started fail to take it only when
% something stopped them, or when an interrupt came while they started,
% which the package turns into that failure: that ends the call.
% One worker comes first, and Ctrl-C goes back to Octave as soon as it is
% there: the package takes it as it starts its first worker of a session
% (see reclaim_interrupts), and until then an interrupt is lost.
kept = any(~[octave_children().dead]);
try
  feval('__parcellfun_set_nproc_used__', 1);
  reclaim_interrupts();
  feval('__parcellfun_set_nproc_used__', running);
  feval('__parcellfun_initialize_job__', fun, pwd(), path(), 1, on_error);
catch err
  if ~kept || ~any([octave_children().dead])
    stop_package_workers();
    error('vecspan_tiled:interrupted', ...
          ['vecspan_tiled: the parcellfun workers could not start (%s): interrupted, or ' ...
           'stopped; nothing was returned, and the workers were stopped.'], err.message);
  end
  try
    stop_package_workers();
    feval('__parcellfun_set_nproc_used__', running);
    feval('__parcellfun_initialize_job__', fun, pwd(), path(), 1, on_error);
  catch err
    lost_workers(err);
  end
end
stream = struct('job', job, 'source', source, 'folder', folder, 'running', running, 'sent', 0, ...
                'out', false(1, nbands), ...      % sent and not yet answered
                'sent_at', zeros(1, nbands), ...
                'slowest', 0, ...                 % the longest a band has taken so far, in seconds
                'took', 0, ...                    % the time all answered bands took together
                'answered', 0, ...
                'done', {done_markers(folder, nbands)});
end

function [stream, ks, results, per_band] = next(stream, ~, ~)
if ~isfield(stream, 'folder')
  [stream, ks, results, per_band] = next_chunk(stream);
  return
end
job = stream.job;
source = stream.source;
lo = job.lo;
hi = job.hi;
nbands = numel(lo);
try
  while stream.sent < nbands && feval('__parcellfun_send_next_args__', stream.sent + 1, ...
                                      {source(:, lo(stream.sent + 1):hi(stream.sent + 1), :), ...
                                       stream.sent + 1})
    stream.sent = stream.sent + 1;
    stream.out(stream.sent) = true;
    stream.sent_at(stream.sent) = toc(job.started);
  end
catch err
  lost_workers(err);
end
wait_for_marker(stream.folder, stream.done, find(stream.out), stream.sent_at, stream.slowest, ...
                job.expected, job.started);
try
  [k, res] = feval('__parcellfun_get_next_result__');
catch err
  lost_workers(err);
end
if ~(strcmp(builtin('class', k), 'double') && isscalar(k) && any(k == find(stream.out)))
  refuse_answer('vecspan_tiled:worker', 'a parcellfun worker', 'an answer for no band it had', ...
                size(job.image, 1), 1);
end
stream.out(k) = false;
took = toc(job.started) - stream.sent_at(k);
stream.slowest = max(stream.slowest, took);
stream.took = stream.took + took;
stream.answered = stream.answered + 1;
ks = k;
results = {unpack_worker_answer(res, size(job.image, 1), hi(k) - lo(k) + 1, job.keep{k}, ...
                                       job.want_direction)};
% A band takes took / answered on one worker, and running of them go at once.
per_band = {stream.took / stream.answered / stream.running};
end

function names = done_markers(folder, nbands)
% The paths of the bands' done markers, made once: building a path costs
% some 20 us, and the caller looks for the markers of every band out in
% each round of its wait.
names = cell(1, nbands);
for k = 1:nbands
  names{k} = fullfile(folder, sprintf('%d.done', k));
end
end

function wait_for_marker(folder, done, bands, sent_at, slowest, expected, started)
% Returns once one of the bands has left its done marker (done{k}). A band
% out for far longer than the bands take (see patience) has a worker that
% is stopped, hung or lost: that ends the call, and so do the folder gone,
% where no marker can appear, and a worker that has ended (the package's
% workers end only when told to), looked for once a second in a wait of
% more than a second (some 10 ms, for all processes). The markers are
% looked for with stat, some 8 us each: exist (..., 'file') takes some
% 280 us, which with 15 bands out made the caller, the call's bottleneck
% with many workers, some 10 % slower.
looked = toc(started);
while true
  for k = bands
    [~, failed] = stat(done{k});
    if failed == 0
      return
    end
  end
  check_folder(folder);
  now_at = toc(started);
  if now_at - looked >= 1
    looked = now_at;
    if any([octave_children().dead])
      lost_workers(struct('message', 'a worker ended'));
    end
  end
  [late, j] = max(now_at - sent_at(bands));
  patience(late, slowest, expected, @() band_holder(folder, bands(j)));
  pause(0.002);
end
end

function [stream, ks, results, per_band] = next_chunk(stream)
% The next chunk of bands, for versions of the package without its
% primitives: one parcellfun call, holding only the chunk's bands, and only
% until their results are in. {} for per_band: the time so far per band
% done is the estimate for the bands still to do.
job = stream.job;
nbands = numel(job.lo);
ks = stream.next:min(stream.next + stream.chunk - 1, nbands);
stream.next = ks(end) + 1;
n = numel(ks);
bands = cell(n, 1);
for j = 1:n
  bands{j} = stream.source(:, job.lo(ks(j)):job.hi(ks(j)), :);
end
[fun, on_error] = parcellfun_job(job.positional, job.want_direction);
try
  answers = parcellfun(min(job.options.workers, n), fun, bands, num2cell((1:n)'), ...
    'UniformOutput', false, 'ErrorHandler', on_error, 'VerboseLevel', 0);
catch err
  % Errors inside a worker went to the handler; this one is the package's.
  lost_workers(err);
end
bands = []; %#ok<NASGU>
% The package took Ctrl-C from Octave if it started its first workers in
% there (see reclaim_interrupts): the chunks after this one keep it.
reclaim_interrupts();
rows = size(job.image, 1);
if ~strcmp(builtin('class', answers), 'cell') || numel(answers) ~= n
  refuse_answer('vecspan_tiled:worker', 'parcellfun', value_text(answers), rows, ...
                job.hi(ks(1)) - job.lo(ks(1)) + 1);
end
results = cell(1, n);
for j = 1:n
  k = ks(j);
  results{j} = unpack_worker_answer(answers(j), rows, job.hi(k) - job.lo(k) + 1, job.keep{k}, ...
                                    job.want_direction);
end
per_band = {};
end

function stop(state)
if ~state('ended') || (isKey(state, 'keep_workers') && ~state('keep_workers'))
  stop_package_workers();
end
if isKey(state, 'folder') && ~isempty(state('folder'))
  remove_folder(state('folder'));
end
end

function lost_workers(err)
% The package lost its workers, as err says: one died, or Ctrl-C
% interrupted the wait for them (the package turns the interrupt into an
% error once the bands being computed are done). Nothing of the call can be
% trusted: the workers are stopped and the call ends with a message of ours.
children = octave_children();
dead = children([children.dead]);
stop_package_workers();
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

function reclaim_interrupts()
% Gives Ctrl-C back to Octave. The first time the parallel package starts a
% worker process in a session, it replaces Octave's SIGINT handler, for the
% whole process and for good, with one of its own that only raises a flag
% of the package's (Octave blocks SIGINT in its main thread, which the
% package takes for a worker's setting). The package looks at that flag
% only inside its own reads and writes to the workers, and clears it when
% one begins: a SIGINT at any other moment is lost (while a worker starts,
% while the caller waits between bands), and one that cuts short a new
% worker's handshake only makes the package start another in its place.
% Octave puts its own handler back whenever it recovers from a caught
% error, and the package installs its own only once; with Octave's, the
% package's loops see the interrupt and end with it.
%
% That recovery also drops an interrupt that came in the few microseconds
% between the error and its catch, so this is called right after the
% package has started workers, and not in a loop.
try
  error('vecspan_tiled:reclaimInterrupts', 'the SIGINT handler back to Octave');
catch %#ok<CTCH>
end
end

function stop_package_workers()
% Ends the parallel package's worker processes (all of them, this call's
% and any kept from before), busy or not; parcellfun
% starts new ones when it is next called. The package asks each to quit and
% kills those that have not within a few milliseconds (a busy, stopped or
% hung one); what it prints about workers that were gone already is of no
% use to anyone.
try
  evalc('parcellfun_set_nproc (0)');
catch %#ok<CTCH>
end
end

function who = band_holder(folder, k)
% The worker that took band K, by the process id in its marker
% K-PID.started in FOLDER.
who = sprintf('the parcellfun worker that took band %d', k);
marker = dir(fullfile(folder, sprintf('%d-*.started', k)));
pid = regexp([marker.name, ''], '^\d+-(\d+)\.started$', 'tokens', 'once');
if ~isempty(pid)
  who = sprintf('parcellfun worker process %s', pid{1});
end
end

function check_folder(folder)
% A call's folder holds its workers' results and markers: one removed
% during the call (by hand, or by the sweep of a caller in another pid
% namespace, which cannot see this process) lets no band come back, and
% ends the call. Octave only, as the workers that use it.
[info, failed] = lstat(folder);
if failed ~= 0 || ~S_ISDIR(info.mode)
  error('vecspan_tiled:folder', ...
        ['vecspan_tiled: the call''s folder %s was removed during the call, so that no band ' ...
         'can come back from the workers; nothing was returned, and the workers were stopped.'], ...
        folder);
end
end

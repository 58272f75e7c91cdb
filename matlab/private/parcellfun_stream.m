function varargout = parcellfun_stream(what, varargin)
% All bands on the parallel package's workers, through the package's own
% primitives that parcellfun is made of: a band goes out whenever a worker
% is free, and each result goes to the caller as it comes in, so that the
% caller holds the image, the outputs and one band at a time, and no worker
% waits at the end of a chunk.
%
%   stream = parcellfun_stream ('start', lo, hi, cols, positional,
%                               want_direction, options, state, started,
%                               expected)
%     starts the workers (the package keeps those that are there) and
%     gives them the job; state('folder') gets the markers' folder.
%     EXPECTED: the seconds that the largest band is expected to take.
%   [stream, ks, mags, dirs, per_band] = parcellfun_stream ('next', stream,
%                                                           source)
%     sends bands to the free workers and returns the next band done, its
%     number, its results checked (mags{1} is 'failed' for a band that
%     failed there), and {the run's time per band still to do}; stream is
%     the state of the run, a struct, as the next call needs it.
%
% Unlike parcellfun, this does not start new workers and go on when the
% workers fail to take a job: an interrupt that lands there would be lost,
% and a Ctrl-C at a terminal makes the workers quit, so it lands there often.
% Only before the first band does that recovery lose nothing: workers that
% quit since the last call (a Ctrl-C at the prompt reaches the idle workers
% too) are replaced then.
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
    [varargout{1:5}] = next(varargin{:});
end
end

function stream = start(lo, hi, cols, positional, want_direction, options, state, started, ...
                        expected)
nbands = numel(lo);
folder = private_folder(tempdir());
state('folder') = folder;
[fun, on_error] = worker_job(positional, want_direction, folder);
running = min(options.workers, nbands);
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
    stop_workers();
    error('vecspan_tiled:interrupted', ...
          ['vecspan_tiled: the parcellfun workers could not start (%s): interrupted, or ' ...
           'stopped; nothing was returned, and the workers were stopped.'], err.message);
  end
  try
    stop_workers();
    feval('__parcellfun_set_nproc_used__', running);
    feval('__parcellfun_initialize_job__', fun, pwd(), path(), 1, on_error);
  catch err
    lost_workers(err);
  end
end
stream = struct('lo', lo, 'hi', hi, 'cols', cols, 'want_direction', want_direction, ...
                'folder', folder, 'started', started, 'running', running, 'sent', 0, ...
                'out', false(1, nbands), ...      % sent and not yet answered
                'sent_at', zeros(1, nbands), ...
                'slowest', 0, ...                 % the longest a band has taken so far, in seconds
                'took', 0, ...                    % the time all answered bands took together
                'answered', 0, ...
                'expected', expected, ...
                'done', {done_markers(folder, nbands)});
end

function [stream, ks, mags, dirs, per_band] = next(stream, source)
lo = stream.lo;
hi = stream.hi;
nbands = numel(lo);
try
  while stream.sent < nbands && feval('__parcellfun_send_next_args__', stream.sent + 1, ...
                                      {source(lo(stream.sent + 1):hi(stream.sent + 1), :, :), ...
                                       stream.sent + 1})
    stream.sent = stream.sent + 1;
    stream.out(stream.sent) = true;
    stream.sent_at(stream.sent) = toc(stream.started);
  end
catch err
  lost_workers(err);
end
wait_for_marker(stream.folder, stream.done, find(stream.out), stream.sent_at, stream.slowest, ...
                stream.expected, stream.started);
try
  [k, res] = feval('__parcellfun_get_next_result__');
catch err
  lost_workers(err);
end
if ~(strcmp(builtin('class', k), 'double') && isscalar(k) && any(k == find(stream.out)))
  refuse_answer('vecspan_tiled:worker', 'a parcellfun worker', 'an answer for no band it had', ...
                1, stream.cols);
end
stream.out(k) = false;
took = toc(stream.started) - stream.sent_at(k);
stream.slowest = max(stream.slowest, took);
stream.took = stream.took + took;
stream.answered = stream.answered + 1;
[m, d] = worker_answer(res, hi(k) - lo(k) + 1, stream.cols, stream.want_direction);
ks = k;
mags = {m};
dirs = {d};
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
  patience(late, slowest, expected, @() band_holder(folder, bands(j), 'parcellfun'));
  pause(0.002);
end
end

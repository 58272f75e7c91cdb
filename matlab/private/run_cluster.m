function varargout = run_cluster(what, varargin)
% All bands on the cluster's servers, one job per server for the whole call:
% each server starts its parcellfun workers once (the package keeps them for
% the connection's next call) and hands them bands through the package's own
% primitives, as parcellfun is made of; each result comes back to the
% caller as soon as a worker has it, and goes into the outputs at once.
%
%   stream = run_cluster ('start', servers, lo, hi, image, positional,
%                         want_direction)
%     starts the job on the servers, each with a band per process.
%   [stream, ks, mags, dirs, per_band] = run_cluster ('next', stream, image)
%     the next band done: its number, its results checked (mags{1} is
%     'failed' for a band that failed there) and {} (the time so far per
%     band done is the estimate).
%
% Each band goes as bytes when that holds its values (byte_copy), an eighth
% of the sending. The caller makes those copies while it waits for the
% servers, ahead of their asking: a server that asks waits for its bands,
% and the servers, which pass every band and result on to their workers,
% are the call's bottleneck. A server asks for more bands whenever fewer
% than its processes wait there, with the result it sends, and waits for
% the caller's answer before it sends anything else, so that neither side
% ever writes while the other does (with large messages both could block
% for good); it gets as many as wait ready, its processes at least, and its
% share of the bands left at most, within 64 MB. The caller waits for
% results in steps of a second, so that Ctrl-C is seen within one, and a
% server that fails is known by name.
%
% What a server sends is a cell {K, RESULT, WANT}: band K's result as the
% worker answered it (see worker_job), or K 0 with no result when the
% server only asks for bands; WANT true when it asks. {-1, TEXT}: the job
% failed there, TEXT saying why.
switch what
  case 'start'
    varargout{1} = start(varargin{:});
  case 'next'
    [varargout{1:5}] = next(varargin{:});
end
end

function stream = start(servers, lo, hi, image, positional, want_direction)
[fun, on_error] = worker_job(positional, want_direction);
nbands = numel(lo);
nservers = numel(servers.names);
stream = struct('servers', servers, 'lo', lo, 'hi', hi, 'cols', size(image, 2), ...
                'want_direction', want_direction, 'next', 1, ...
                'ready', {cell(1, 0)}, ...            % copies of the bands from next on
                'fit', 1, ...                         % bands in 64 MB at most
                'out', {cell(1, nservers)}, ...       % bands given to each and not answered
                'more', false(1, nservers), ...       % whether it may ask for more
                'active', false(1, nservers));        % its job still runs
% The first band's copy tells what a band takes: bytes or doubles.
stream = make_ready(stream, image);
band_bytes = max(hi - lo + 1) * size(image, 2) * size(image, 3);
if ~isa(stream.ready{1}, 'uint8')
  band_bytes = 8 * band_bytes;
end
stream.fit = max(1, floor(64 * 2^20 / band_bytes));
for k = 1:nservers
  if stream.next > nbands
    break
  end
  % The job first: the server makes its workers ready while the caller
  % copies the bands.
  stream.active(k) = true;
  try
    reval(server_job(), servers.connections(k));
  catch err
    cluster_failure(servers, k, err, 'failed while its bands were sent');
  end
  [stream, ks, bands] = take(stream, k, servers.processes(k), image);
  try
    psend({fun, on_error, min(servers.processes(k), nbands), ks, bands, stream.more(k)}, ...
          servers.connections(k));
  catch err
    cluster_failure(servers, k, err, 'failed while its bands were sent');
  end
end
end

function [stream, ks, bands] = take(stream, k, share, image)
% The bands that server K gets next: those ready, but as many as its
% processes at least and SHARE at most (within 64 MB).
processes = stream.servers.processes(k);
left = numel(stream.lo) - stream.next + 1;
count = min([left, share, stream.fit]);
count = max(min(count, numel(stream.ready)), min(processes, left));
while numel(stream.ready) < count
  stream = make_ready(stream, image);
end
ks = stream.next:stream.next + count - 1;
bands = stream.ready(1:count);
stream.ready(1:count) = [];
stream.next = stream.next + count;
stream.out{k} = [stream.out{k}, ks];
stream.more(k) = stream.next <= numel(stream.lo);
end

function stream = make_ready(stream, image)
k = stream.next + numel(stream.ready);
stream.ready{end + 1} = byte_copy(image(stream.lo(k):stream.hi(k), :, :));
end

function [stream, ks, mags, dirs, per_band] = next(stream, image)
servers = stream.servers;
per_band = {};
while true
  waiting = find(stream.active);
  % Bands to make ready while the servers compute: as many as the largest
  % share a server asks for, within 64 MB.
  ahead = min([numel(stream.lo) - stream.next + 1, stream.fit, ...
               max(max(servers.processes), ceil((numel(stream.lo) - stream.next + 1) ...
                                                * max(servers.processes) / sum(servers.processes)))]);
  copying = numel(stream.ready) < ahead;
  try
    % (select_sockets takes whole seconds; 0 only looks.)
    ready = waiting(select_sockets(servers.connections(waiting), double(~copying)));
  catch err
    cluster_failure(servers, waiting, err, 'failed during the run');
  end
  if isempty(ready)
    if copying
      stream = make_ready(stream, image);
    end
    continue
  end
  k = ready(1);
  try
    message = precv(servers.connections(k));
  catch err
    cluster_failure(servers, k, err, 'failed during the run');
  end
  who = sprintf('server ''%s''', servers.names{k});
  [band, result, want] = server_message(message, stream.out{k}, stream.more(k), servers, k, ...
                                        who, stream.cols);
  if want
    [stream, ks, bands] = take(stream, k, ceil((numel(stream.lo) - stream.next + 1) ...
                                               * servers.processes(k) / sum(servers.processes)), ...
                               image);
    try
      psend({ks, bands, stream.more(k)}, servers.connections(k));
    catch err
      cluster_failure(servers, k, err, 'failed while its bands were sent');
    end
  end
  stream.out{k}(stream.out{k} == band) = [];
  stream.active(k) = stream.more(k) || ~isempty(stream.out{k});
  if band > 0
    break
  end
end
ks = band;
[m, d] = worker_answer(result, stream.hi(band) - stream.lo(band) + 1, stream.cols, ...
                       stream.want_direction, 'vecspan_tiled:clusterServer', who);
mags = {m};
dirs = {d};
end

function [band, result, want] = server_message(message, out, more, servers, k, who, cols)
% A message from server K, outside input: {K, RESULT, WANT} with K one of
% the bands OUT there (or 0 with no result, when it asks for bands), or the
% server's own report that its job failed. Anything else ends the call.
band = 0;
result = {};
want = false;
if strcmp(builtin('class', message), 'cell') && numel(message) == 2 ...
    && isequal(builtin('class', message{1}), 'double') && isequal(message{1}, -1) ...
    && strcmp(builtin('class', message{2}), 'char')
  text = message{2}(1:min(end, 300));
  text(text < ' ' | text > '~') = '?';
  cluster_failure(servers, k, struct('message', ['its job there failed: ' text]), ...
                  'failed during the run', true);
end
valid = strcmp(builtin('class', message), 'cell') && numel(message) == 3 ...
        && strcmp(builtin('class', message{1}), 'double') && isscalar(message{1}) ...
        && isreal(message{1}) && strcmp(builtin('class', message{3}), 'logical') ...
        && isscalar(message{3});
if valid
  band = message{1};
  want = message{3};
  valid = (band == 0 || any(band == out)) && (more || ~want) && (band > 0 || want);
end
if ~valid
  refuse_answer('vecspan_tiled:clusterServer', who, 'a message that was not its job''s', 1, cols);
end
result = message{2};
end

function command = server_job()
% The job, run on a server by reval: one Octave statement list, as the
% servers have no function of this code. Its variables live in one struct,
% __vecspan_tiled__, removed at its end, beside whatever the user keeps
% there. It starts by reading its first message: {fun, on_error, processes,
% bands' numbers, bands, more}; bands that the caller sends later come as
% {numbers, bands, more}.
lines = {
  'try'
  '  __vecspan_tiled__ = struct ();'
  '  __vecspan_tiled__.job = precv (sockets(1));'
  '  __vecspan_tiled__.nproc = __parcellfun_set_nproc_used__ (__vecspan_tiled__.job{3});'
  '  __parcellfun_initialize_job__ (__vecspan_tiled__.job{1}, pwd (), path (), 1, __vecspan_tiled__.job{2});'
  '  __vecspan_tiled__.ks = __vecspan_tiled__.job{4};'
  '  __vecspan_tiled__.bands = __vecspan_tiled__.job{5};'
  '  __vecspan_tiled__.more = __vecspan_tiled__.job{6};'
  '  __vecspan_tiled__.job = [];'
  '  __vecspan_tiled__.next = 1;'
  '  __vecspan_tiled__.out = 0;'
  '  while true'
  '    while __vecspan_tiled__.next <= numel (__vecspan_tiled__.ks) && __parcellfun_send_next_args__ (__vecspan_tiled__.ks(__vecspan_tiled__.next), {__vecspan_tiled__.bands{__vecspan_tiled__.next}, __vecspan_tiled__.ks(__vecspan_tiled__.next)})'
  '      __vecspan_tiled__.bands{__vecspan_tiled__.next} = [];'
  '      __vecspan_tiled__.next = __vecspan_tiled__.next + 1;'
  '      __vecspan_tiled__.out = __vecspan_tiled__.out + 1;'
  '    end'
  '    if __vecspan_tiled__.out == 0 && ! __vecspan_tiled__.more'
  '      break'
  '    end'
  '    if __vecspan_tiled__.out > 0'
  '      [__vecspan_tiled__.k, __vecspan_tiled__.result] = __parcellfun_get_next_result__ ();'
  '      __vecspan_tiled__.out = __vecspan_tiled__.out - 1;'
  '    else'
  '      __vecspan_tiled__.k = 0;'
  '      __vecspan_tiled__.result = {};'
  '    end'
  '    __vecspan_tiled__.want = __vecspan_tiled__.more && numel (__vecspan_tiled__.ks) - __vecspan_tiled__.next + 1 < __vecspan_tiled__.nproc;'
  '    psend ({__vecspan_tiled__.k, __vecspan_tiled__.result, __vecspan_tiled__.want}, sockets(1));'
  '    __vecspan_tiled__.result = [];'
  '    if __vecspan_tiled__.want'
  '      __vecspan_tiled__.job = precv (sockets(1));'
  '      __vecspan_tiled__.ks = [__vecspan_tiled__.ks(__vecspan_tiled__.next:end), __vecspan_tiled__.job{1}];'
  '      __vecspan_tiled__.bands = [__vecspan_tiled__.bands(__vecspan_tiled__.next:end), __vecspan_tiled__.job{2}];'
  '      __vecspan_tiled__.more = __vecspan_tiled__.job{3};'
  '      __vecspan_tiled__.job = [];'
  '      __vecspan_tiled__.next = 1;'
  '    end'
  '  end'
  'catch __vecspan_tiled_error__'
  '  try'
  '    psend ({-1, __vecspan_tiled_error__.message}, sockets(1));'
  '  end'
  'end'
  'clear __vecspan_tiled__ __vecspan_tiled_error__'
};
command = sprintf('%s\n', lines{:});
end

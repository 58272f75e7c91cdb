function varargout = run_cluster(what, varargin)
% All bands on the cluster's servers, one job per server for the whole call:
% each server starts its parcellfun workers once (the package keeps them for
% the connection's next call) and hands them bands through the package's own
% primitives, as parcellfun is made of; each result comes back to the
% caller as soon as a worker has it, and goes into the outputs at once.
%
% The backends' shape (see vecspan_tiled), and one more:
%   servers = run_cluster ('servers', options)
%     the servers among the 'Cluster' connections, with their names and
%     their processes.
% 'start' checks the servers, then starts the job on them, each with a band
% per process; 'next' returns the next band done; 'stop' closes the
% connections after a call cut short, whose servers' jobs are left in the
% middle of their messages (the next call says to connect again).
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
% worker answered it (see parcellfun_job), or K 0 with no result when the
% server only asks for bands; WANT true when it asks. {-1, TEXT}: the job
% failed there, TEXT saying why.
switch what
  case 'servers'
    varargout{1} = cluster_servers(varargin{:});
  case 'start'
    varargout{1} = start(varargin{:});
  case 'next'
    [varargout{1:4}] = next(varargin{:});
  case 'stop'
    state = varargin{1};
    if isKey(state, 'connections') && ~state('ended')
      try
        sclose(state('connections'));
      catch %#ok<CTCH>
      end
    end
end
end

function stream = start(job, state)
servers = job.options.cluster;
check_servers(servers);
state('connections') = servers.connections;
image = job.image;
lo = job.lo;
hi = job.hi;
[fun, on_error] = parcellfun_job(job.positional, job.want_direction);
nbands = numel(lo);
nservers = numel(servers.names);
stream = struct('servers', servers, 'lo', lo, 'hi', hi, 'keep', {job.keep}, 'image', image, ...
                'rows', size(image, 1), 'want_direction', job.want_direction, 'next', 1, ...
                'ready', {cell(1, 0)}, ...            % copies of the bands from next on
                'fit', 1, ...                         % bands in 64 MB at most
                'out', {cell(1, nservers)}, ...       % bands given to each and not answered
                'more', false(1, nservers), ...       % whether it may ask for more
                'active', false(1, nservers));        % its job still runs
% The first band's copy tells what a band takes: bytes or doubles.
stream = make_ready(stream, image);
band_bytes = max(hi - lo + 1) * size(image, 1) * size(image, 3);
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
stream.ready{end + 1} = byte_copy(image(:, stream.lo(k):stream.hi(k), :));
end

function [stream, ks, results, per_band] = next(stream, ~, ~)
servers = stream.servers;
image = stream.image;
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
                                        who, stream.rows);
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
results = {unpack_worker_answer(result, stream.rows, stream.hi(band) - stream.lo(band) + 1, ...
                                stream.keep{band}, stream.want_direction, ...
                                'vecspan_tiled:clusterServer', who)};
end

function [band, result, want] = server_message(message, out, more, servers, k, who, rows)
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
  refuse_answer('vecspan_tiled:clusterServer', who, 'a message that was not its job''s', rows, 1);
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
% when it calls vecspan. A question cut short by Ctrl-C or a failure leaves
% its connection in the middle of a message: then the connections are
% closed, as after a run cut short; a server's wrong answer leaves them
% open, to be set right (its path) and used again.
state = containers.Map({'done'}, {true});
cleanup = onCleanup(@() close_unless_done(state, servers.connections)); %#ok<NASGU>
for k = 1:numel(servers.names)
  if ~servers.open(k)
    error('vecspan_tiled:clusterServer', ...
          'vecspan_tiled: the connection to server ''%s'' is closed; connect again with pconnect.', ...
          servers.names{k});
  end
  state('done') = false;
  try
    found = rfeval(@() exist('vecspan'), 1, [], servers.connections(k)); %#ok<EXIST>
  catch err
    cluster_failure(servers, k, err, 'does not answer');
  end
  state('done') = true;
  if ~strcmp(builtin('class', found), 'cell') || numel(found) ~= 1 ...
      || ~strcmp(builtin('class', found{1}), 'double') || ~isscalar(found{1}) ...
      || ~isreal(found{1})
    error('vecspan_tiled:clusterServer', ...
          ['vecspan_tiled: server ''%s'' answered %s where exist (''vecspan'') was due; ' ...
           'nothing was sent to it.'], servers.names{k}, value_text(found));
  end
  if found{1} ~= 3
    error('vecspan_tiled:clusterServer', ...
          ['vecspan_tiled: server ''%s'' cannot find the vecspan MEX file (exist (''vecspan'') ' ...
           'is %d there); put its folder on the server''s path, e.g. ' ...
           'reval (''addpath (''''/shared/vecspan'''')'', connections).'], servers.names{k}, found{1});
  end
end
end

function close_unless_done(state, connections)
% A cleanup: closes the connections unless state('done'), when a message to
% or from a server may have been cut short and what comes next on them
% would be out of step.
if ~state('done')
  try
    sclose(connections);
  catch %#ok<CTCH>
  end
end
end

function cluster_failure(servers, candidates, err, what, said)
% Ends the call for a server that failed, as WHAT says ('failed during the
% run'); select_sockets names it by its place among the connections it
% watched. SAID: the server itself reported the failure, ERR, so it is no
% interrupt.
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
% A server that answers an error code for an earlier command (a reval or
% rfeval that failed there, a mis-quoted reval above all) makes the
% package's next precv fail with 'a previous command at the server caused
% an error' and close the connections: the server is alive and nothing was
% interrupted. The package's 'error in reval' comes as well when the server
% dies during a reval (it could not read the error code), which is a server
% that failed; but the call's first command to a server (WHAT 'does not
% answer') meets such an earlier error as 'error in reval' too, now and
% then, with the connection still open: a server that is there and
% answers, whose earlier error it is.
still_open = false;
try
  info = network_get_info(servers.connections(candidates));
  still_open = all([info.open]);
catch %#ok<CTCH>
end
earlier = ~isempty(regexp(err.message, 'a previous command at .*caused an error', 'once')) ...
          || (strcmp(what, 'does not answer') && still_open ...
              && ~isempty(regexp(err.message, 'error in reval', 'once')));
if earlier
  error('vecspan_tiled:clusterServer', ...
        ['vecspan_tiled: %s reported that an earlier command sent to it failed there ' ...
         '(a reval or rfeval before this call, e.g. a mis-quoted reval; its log in /tmp ' ...
         'on the server, octave_error-*.log, says which) (%s); nothing was returned. ' ...
         'The connections are closed: connect again with pconnect.'], who, err.message);
end
% Ctrl-C during the package's psend or precv cuts it short, and it reports
% an error; the package closes a connection whose server has gone, and
% after Ctrl-C the connection is mostly still open. But when Ctrl-C cuts
% short the bands being sent (WHAT 'failed while its bands were sent'), the
% package closes it too, just as when the server dies then, and no trace
% of the interrupt is left to tell the two apart: that is taken for the
% interrupt, which it is all but always (a server that dies while it is
% idle shows in the wait for answers, by far the longest part of a run).
% A server killed while it sends its results can also leave the connection
% open, with precv failing on the half-sent data ('load: ...'): that too is
% taken for an interrupt, as the package gives no sign that tells it from a
% precv cut short by Ctrl-C. Results stream back through precv for much of
% a run, and Ctrl-C in the middle of one makes the package close the
% connection as well: a precv that could not read its value is taken for
% the interrupt whatever the connection's state (a server killed while it
% sends shows far more often in the wait for it, as select_sockets' error).
interrupted = strcmp(what, 'failed while its bands were sent') || still_open ...
              || ~isempty(regexp(err.message, 'precv: error in reading variable', 'once'));
interrupted = interrupted && ~(nargin >= 5 && said);
if interrupted
  error('vecspan_tiled:interrupted', ...
        ['vecspan_tiled: interrupted while talking to %s (%s); nothing was returned. ' ...
         'The connections are closed: connect again with pconnect.'], who, err.message);
end
error('vecspan_tiled:clusterServer', ...
      ['vecspan_tiled: %s %s (%s); nothing was returned. ' ...
       'The connections are closed: connect again with pconnect.'], who, what, err.message);
end

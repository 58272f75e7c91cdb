function [mags, dirs] = run_cluster(bands, positional, want_direction, options, heights)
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
      cluster_failure(servers, k, err, 'failed while its bands were sent');
    end
  end
  waiting = find(busy);
  try
    % (select_sockets takes whole seconds.)
    ready = waiting(select_sockets(servers.connections(waiting), 1));
  catch err
    cluster_failure(servers, waiting, err, 'failed during the run');
  end
  for k = ready
    try
      out = precv(servers.connections(k));
    catch err
      cluster_failure(servers, k, err, 'failed during the run');
    end
    [mags(jobs{k}), dirs(jobs{k})] = server_answer(out, heights(jobs{k}), size(bands{1}, 2), ...
                                                   want_direction, servers.names{k});
    busy(k) = false;
  end
end
state('done') = true;
end

function [mags, dirs] = server_answer(out, heights, cols, want_direction, name)
% The results of a server's bands out of what precv returned: its
% parcellfun's outputs, a cell of the magnitudes and, when want_direction,
% one of the directions, a cell of one band each. Outside input, checked
% before any of it is used; a band that failed there (a struct in place of
% its magnitude) comes back as 'failed', to be computed here.
who = sprintf('server ''%s''', name);
n = numel(heights);
nout = 1 + want_direction;
valid = strcmp(builtin('class', out), 'cell') && numel(out) == nout;
for i = 1:nout * valid
  valid = valid && strcmp(builtin('class', out{i}), 'cell') && numel(out{i}) == n;
end
if ~valid
  refuse_answer('vecspan_tiled:clusterServer', who, value_text(out), heights(1), cols);
end
mags = cell(n, 1);
dirs = cell(n, 1);
for j = 1:n
  if strcmp(builtin('class', out{1}{j}), 'struct')
    mags{j} = 'failed';
    continue
  end
  mags{j} = checked_result(out{1}{j}, heights(j), cols, 'vecspan_tiled:clusterServer', who);
  if want_direction
    dirs{j} = checked_result(out{2}{j}, heights(j), cols, 'vecspan_tiled:clusterServer', who);
  end
end
end

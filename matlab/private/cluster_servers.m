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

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

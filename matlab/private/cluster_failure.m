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

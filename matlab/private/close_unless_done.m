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

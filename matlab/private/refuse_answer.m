function refuse_answer(id, who, what, rows, cols)
% Ends the call for an answer that is not vecspan's; nothing of it is used.
after = '';
if strcmp(id, 'vecspan_tiled:clusterServer')
  after = ' The connections are closed: connect again with pconnect.';
end
error(id, ['vecspan_tiled: %s answered %s where vecspan''s results for a band, ' ...
           '%d x %d doubles, were due; nothing was returned.%s'], who, what, rows, cols, after);
end

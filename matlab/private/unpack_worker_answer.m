function results = unpack_worker_answer(answer, rows, cols, keep, want_direction, id, who)
% A band's results out of a parcellfun worker's answer (see parcellfun_job),
% which comes wrapped in the package's cell of one output: the band's own
% columns KEEP of each of its ROWS x COLS results (two with WANT_DIRECTION,
% else one), or 'failed' for a band
% that failed there. Whatever came back is outside input: anything else
% ends the call with vecspan_tiled:worker, or with ID naming WHO (a server,
% whose workers answer through it).
results = 'failed';
named = nargin >= 7;
if ~named
  id = 'vecspan_tiled:worker';
  who = 'a parcellfun worker';
end
if strcmp(builtin('class', answer), 'cell') && numel(answer) == 1
  answer = answer{1};
else
  refuse_answer(id, who, value_text(answer), rows, cols);
end
kind = builtin('class', answer);
if strcmp(kind, 'struct')
  return
end
if ~strcmp(kind, 'cell') || numel(answer) ~= 4
  refuse_answer(id, who, value_text(answer), rows, cols);
end
pid = answer{2};
if ~named && strcmp(builtin('class', pid), 'double') && isscalar(pid) && isreal(pid) ...
    && pid >= 1 && pid == fix(pid)
  who = sprintf('parcellfun worker process %d', pid);
end
results = answer{3};
if ~strcmp(builtin('class', results), 'cell') || numel(results) ~= 1 + want_direction
  refuse_answer(id, who, value_text(results), rows, cols);
end
for j = 1:numel(results)
  results{j} = accept_vecspan_array(results{j}, rows, cols, id, who);
  results{j} = results{j}(:, keep);
end
end

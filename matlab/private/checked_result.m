function value = checked_result(value, rows, cols, id, who)
% A band's magnitude or direction as it came back from a worker or server:
% outside input, which must be what vecspan returns (is_result); anything
% else ends the call, naming WHO and what it sent.
if ~is_result(value, rows, cols)
  refuse_answer(id, who, value_text(value), rows, cols);
end
end

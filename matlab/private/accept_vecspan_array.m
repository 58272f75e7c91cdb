function value = accept_vecspan_array(value, rows, cols, id, who)
% A band's magnitude or direction as it came back from a worker or server:
% outside input, returned only when it is what vecspan returns
% (is_vecspan_array); anything else ends the call, naming WHO and what it
% sent.
if ~is_vecspan_array(value, rows, cols)
  refuse_answer(id, who, value_text(value), rows, cols);
end
end

function value = checked_result(value, rows, cols, id, who)
% A band's magnitude or direction as it came back from a worker or server:
% outside input, which must be what vecspan returns, a real, full double
% array of the band's rows x cols. Until its class is known to be double it
% is looked at only through builtin ('class'), which no class can overload:
% indexing a function handle calls it, and an object's size, subsref or isa
% may be its own code.
kind = builtin('class', value);
if ~strcmp(kind, 'double') || issparse(value) || ~isreal(value) || ndims(value) ~= 2 ...
    || size(value, 1) ~= rows || size(value, 2) ~= cols
  refuse_answer(id, who, value_text(value), rows, cols);
end
end

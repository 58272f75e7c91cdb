function tf = is_vecspan_array(value, rows, cols)
% Whether a value that came back from a worker or server is what vecspan
% returns for a band: a real, full double array of ROWS x COLS. Until its
% class is known to be double it is looked at only through builtin
% ('class'), which no class can overload: indexing a function handle calls
% it, and an object's size, subsref or isa may be its own code.
tf = strcmp(builtin('class', value), 'double') && ~issparse(value) && isreal(value) ...
     && ndims(value) == 2 && size(value, 1) == rows && size(value, 2) == cols;
end

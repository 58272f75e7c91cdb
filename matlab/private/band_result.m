function [m, d] = band_result(band, positional, want_direction)
% vecspan on one band, with as many outputs as the caller wants.
d = [];
if want_direction
  [m, d] = vecspan(band, positional{:});
else
  m = vecspan(band, positional{:});
end
end

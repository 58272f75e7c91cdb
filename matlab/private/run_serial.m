function [mags, dirs] = run_serial(bands, positional, want_direction, ~, ~)
% The chunk's bands one after another in this process.
mags = cell(size(bands));
dirs = cell(size(bands));
for j = 1:numel(bands)
  [mags{j}, dirs{j}] = band_result(bands{j}, positional, want_direction);
end
end

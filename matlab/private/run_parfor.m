function [mags, dirs] = run_parfor(bands, positional, want_direction, options, heights)
% The chunk's bands in a parfor loop; indexing the sliced bands{j} sends each
% worker only its own bands. What the workers return is checked before it is
% used (a worker's path may hold another vecspan).
n = numel(bands);
most = options.workers;
mags = cell(n, 1);
dirs = cell(n, 1);
if want_direction
  parfor (j = 1:n, most)
    [band_magnitude, band_direction] = vecspan(bands{j}, positional{:});
    mags{j} = band_magnitude;
    dirs{j} = band_direction;
  end
else
  parfor (j = 1:n, most)
    mags{j} = vecspan(bands{j}, positional{:});
  end
end
for j = 1:n
  cols = size(bands{j}, 2);
  checked_result(mags{j}, heights(j), cols, 'vecspan_tiled:worker', 'a parfor worker');
  if want_direction
    checked_result(dirs{j}, heights(j), cols, 'vecspan_tiled:worker', 'a parfor worker');
  end
end
end

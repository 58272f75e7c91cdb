function what = write_band_file(name, results, rows, cols, keep)
% A worker's side of a band done: RESULTS, what its vecspan returned for a
% band of ROWS x COLS (magnitude, then direction when asked for), written
% to the file NAME as doubles, only the band's own columns KEEP of each.
% A result that is not vecspan's answer (another vecspan on the worker's
% path) is not touched, as indexing a function handle would call it: WHAT
% says what it is, and nothing is written. Otherwise WHAT is ''.
for j = 1:numel(results)
  if ~is_result(results{j}, rows, cols)
    what = value_text(results{j});
    return
  end
end
what = '';
fid = fopen(name, 'w');
if fid < 0
  error('vecspan_tiled:worker', 'vecspan_tiled: the results could not be written.');
end
for j = 1:numel(results)
  kept = results{j}(:, keep);
  if fwrite(fid, kept, 'double') ~= numel(kept)
    fclose(fid);
    error('vecspan_tiled:worker', 'vecspan_tiled: the results could not be written.');
  end
end
if fclose(fid) ~= 0
  error('vecspan_tiled:worker', 'vecspan_tiled: the results could not be written.');
end
end

function results = read_band_file(name, rows, cols, nout, who)
% A band's results as a worker wrote them (write_band_file): outside input.
% The file NAME must hold exactly NOUT arrays of ROWS x COLS doubles, which
% is checked before anything is read; they are read as doubles, magnitude
% first, into RESULTS{1:NOUT}, and the file is deleted at once (its room
% goes back). Anything else ends the call with vecspan_tiled:worker,
% naming WHO, a text or a function that gives it (looked up only then).
[present, bytes] = file_size(name);
if ~present || bytes ~= 8 * rows * cols * nout
  what = 'no file';
  if present
    what = sprintf('a file of %d bytes', bytes);
  end
  refuse(who, what, rows, cols);
end
fid = fopen(name, 'r');
if fid < 0
  refuse(who, 'a file that cannot be read', rows, cols);
end
results = cell(1, nout);
for j = 1:nout
  [results{j}, count] = fread(fid, [rows, cols], 'double=>double');
  if count ~= rows * cols
    fclose(fid);
    refuse(who, 'a file that ended early', rows, cols);
  end
end
fclose(fid);
delete(name);
end

function [present, bytes] = file_size(name)
% Whether NAME is a plain file, and its size. Octave's stat takes some
% 10 us, its dir some 0.7 ms; MATLAB has only dir.
bytes = 0;
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  [info, failed] = stat(name);
  present = failed == 0 && S_ISREG(info.mode);
  if present
    bytes = info.size;
  end
else
  listing = dir(name);
  present = numel(listing) == 1 && ~listing.isdir;
  if present
    bytes = listing.bytes;
  end
end
end

function refuse(who, what, rows, cols)
if isa(who, 'function_handle')
  who = who();
end
refuse_answer('vecspan_tiled:worker', who, what, rows, cols);
end

function varargout = run_parfor(what, varargin)
% All bands in parfor loops (MATLAB's Parallel Computing Toolbox), by
% parfor's own transfer (sliced bands: the form MATLAB users run every day,
% which 'auto' takes), or, asked for as 'parfor-files', through
% files: the caller writes the image once into a file in a private folder
% in the temporary folder, as it lies in memory, so that a band of columns
% is one contiguous run per channel; each iteration reads only its band's
% columns from it, calls vecspan, writes the band's own columns of the
% results to a file of its own there and returns only a short status. The
% caller reads each band done straight into the outputs and deletes its
% file. Nothing of the image or of the results goes through parfor's
% transfer, which copies each band and its results through the client.
% Workers that cannot open the file (a pool on other machines, without the
% temporary folder) say so, and from then on the bands go by parfor's own
% transfer, as do all when no folder can be made or the image cannot be
% written there (no room). Octave runs parfor
% as a plain loop in this process: the same code, one band after another.
%
% The backends' shape (see vecspan_tiled): 'start' writes the image for
% 'parfor-files' (state('folder') gets the folder), 'next' returns the next
% band done, 'stop' removes the folder. The bands go out a chunk at a time
% (chunk_bands), on at most 'Workers'.
switch what
  case 'start'
    varargout{1} = start(varargin{:});
  case 'next'
    [varargout{1:4}] = next(varargin{:});
  case 'stop'
    state = varargin{1};
    if isKey(state, 'folder')
      remove_folder(state('folder'));
    end
end
end

function stream = start(job, state)
image = job.image;
% Through files, the results of a chunk's bands wait in their files until
% they are read; by parfor's own transfer the caller holds the chunk's
% bands and their results.
widest = max(job.hi - job.lo + 1);
band_bytes = 8 * (1 + job.want_direction) * size(image, 1) * widest;
if ~job.options.parfor_files
  band_bytes = band_bytes + 8 * size(image, 1) * widest * size(image, 3);
end
stream = struct('image', image, 'first', job.first, 'last', job.last, 'lo', job.lo, ...
                'hi', job.hi, 'positional', {job.positional}, ...
                'want_direction', job.want_direction, 'workers', job.options.workers, ...
                'chunk', chunk_bands(job.options.workers, band_bytes), 'folder', '', ...
                'file', '', 'through_files', false, 'next_band', 1, 'ready', {cell(0, 3)});
if ~job.options.parfor_files
  return  % every band by parfor's own transfer
end
try
  folder = private_folder(tempdir());
catch %#ok<CTCH>
  return  % the temporary folder is not writable: the bands go the way parfor sends them
end
state('folder') = folder;
stream.folder = folder;
stream.file = fullfile(folder, 'image');
% vecspan reads only the real part of a complex image.
fid = fopen(stream.file, 'w');
written = -1;
if fid >= 0
  if isreal(image)
    written = fwrite(fid, image, 'double');
  else
    written = fwrite(fid, real(image), 'double');
  end
  if fclose(fid) ~= 0
    written = -1;
  end
end
stream.through_files = written == numel(image);
if ~stream.through_files && fid >= 0
  delete(stream.file);  % no room: the bands go the way parfor sends them
end
end

function [stream, ks, results, per_band] = next(stream, ~, ~)
% stream.ready: the bands of the last loop not yet handed on, one row each:
% the band, how it came back ('done': in its file; 'failed'; 'held': its
% results in hand) and who computed it, or its results.
if isempty(stream.ready)
  stream = run_loop(stream);
end
k = stream.ready{1, 1};
kind = stream.ready{1, 2};
held = stream.ready{1, 3};
stream.ready(1, :) = [];
ks = k;
per_band = {};
rows = size(stream.image, 1);
switch kind
  case 'done'
    results = read_band_file(band_file(stream, k), rows, stream.last(k) - stream.first(k) + 1, ...
                             1 + stream.want_direction, held);
  case 'failed'
    results = 'failed';
  otherwise
    results = held;
end
results = {results};
end

function name = band_file(stream, k)
name = fullfile(stream.folder, sprintf('%d.out', k));
end

function stream = run_loop(stream)
% The next chunk of bands in one parfor loop: through the files while the
% workers reach them, otherwise (and for the bands of workers that did not)
% by parfor's own transfer.
nbands = numel(stream.lo);
ks = stream.next_band:min(stream.next_band + stream.chunk - 1, nbands);
stream.next_band = ks(end) + 1;
sliced = ks;
if stream.through_files
  statuses = file_loop(stream, ks);
  unreachable = false(size(ks));
  for j = 1:numel(ks)
    k = ks(j);
    [kind, who] = read_status(statuses{j}, size(stream.image, 1), stream.hi(k) - stream.lo(k) + 1);
    unreachable(j) = strcmp(kind, 'unreachable');
    if ~unreachable(j)
      stream.ready(end + 1, :) = {k, kind, who};
    end
  end
  sliced = ks(unreachable);
  if ~isempty(sliced)
    stream.through_files = false;
  end
end
if ~isempty(sliced)
  stream.ready = [stream.ready; sliced_loop(stream, sliced)];
end
end

function statuses = file_loop(stream, ks)
n = numel(ks);
rows = size(stream.image, 1);
cols = size(stream.image, 2);
channels = size(stream.image, 3);
file = stream.file;
positional = stream.positional;
want_direction = stream.want_direction;
lo = stream.lo(ks);
hi = stream.hi(ks);
keeps = cell(1, n);
outs = cell(1, n);
for j = 1:n
  keeps{j} = (stream.first(ks(j)):stream.last(ks(j))) - lo(j) + 1;
  outs{j} = band_file(stream, ks(j));
end
statuses = cell(1, n);
most = stream.workers;
parfor (j = 1:n, most)
  statuses{j} = band_job(file, outs{j}, rows, cols, channels, lo(j), hi(j), keeps{j}, ...
                         positional, want_direction);
end
end

function status = band_job(file, out, rows, cols, channels, lo, hi, keep, positional, ...
                           want_direction)
% One iteration, on a worker: its band's columns of every channel out of
% the image's file, vecspan on them, the band's own columns of the results
% into the file OUT. The status says, after this process's id, 'done',
% 'failed' (vecspan failed here: the caller computes the band again, and
% its error, if it persists, is vecspan's own), 'unreachable' (no image
% file here: the worker is on another machine), or 'refused' and what this
% worker's vecspan gave instead of its results (another vecspan on the
% path), which is not touched further.
pid = process_id();
fid = fopen(file, 'r');
if fid < 0
  status = sprintf('%d unreachable', pid);
  return
end
try
  width = hi - lo + 1;
  band = zeros(rows, width, channels);
  for c = 1:channels
    if fseek(fid, 8 * ((c - 1) * cols + lo - 1) * rows, 'bof') ~= 0
      error('vecspan_tiled:worker', 'vecspan_tiled: the image file is too short.');
    end
    [values, count] = fread(fid, [rows, width], 'double=>double');
    if count ~= rows * width
      error('vecspan_tiled:worker', 'vecspan_tiled: the image file is too short.');
    end
    band(:, :, c) = values;
  end
  fclose(fid);
  fid = -1;
  results = cell(1, 1 + want_direction);
  [results{:}] = vecspan(band, positional{:});
  band = []; %#ok<NASGU>
  what = write_band_file(out, results, rows, width, keep);
  if isempty(what)
    status = sprintf('%d done', pid);
  else
    status = sprintf('%d refused %s', pid, what);
  end
catch %#ok<CTCH>
  if fid >= 0
    fclose(fid);
  end
  status = sprintf('%d failed', pid);
end
end

function [kind, who] = read_status(status, rows, cols)
% A status as a worker returned it: outside input, looked at only once it
% is known to be a short row of characters.
who = 'a parfor worker';
if ~strcmp(builtin('class', status), 'char') || size(status, 1) ~= 1 || numel(status) > 200
  refuse_answer('vecspan_tiled:worker', who, value_text(status), rows, cols);
end
parts = regexp(status, '^(\d+) (done|failed|unreachable|refused)(.*)$', 'tokens', 'once');
if isempty(parts) || (~strcmp(parts{2}, 'refused') && ~isempty(parts{3}))
  refuse_answer('vecspan_tiled:worker', who, 'a status of its own', rows, cols);
end
who = sprintf('parfor worker process %s', parts{1});
kind = parts{2};
if strcmp(kind, 'refused')
  refuse_answer('vecspan_tiled:worker', who, plain_text(strtrim(parts{3})), rows, cols);
end
end

function ready = sliced_loop(stream, ks)
% Bands by parfor's own transfer: indexing the sliced bands{j} sends each
% worker only its own bands, and their results come back the same way. What
% the workers return is checked before it is used.
n = numel(ks);
positional = stream.positional;
bands = cell(1, n);
for j = 1:n
  bands{j} = stream.image(:, stream.lo(ks(j)):stream.hi(ks(j)), :);
end
mags = cell(1, n);
dirs = cell(1, n);
most = stream.workers;
if stream.want_direction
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
bands = []; %#ok<NASGU>
rows = size(stream.image, 1);
ready = cell(n, 3);
for j = 1:n
  k = ks(j);
  width = stream.hi(k) - stream.lo(k) + 1;
  keep = (stream.first(k):stream.last(k)) - stream.lo(k) + 1;
  results = {accept_vecspan_array(mags{j}, rows, width, 'vecspan_tiled:worker', 'a parfor worker')};
  results{1} = results{1}(:, keep);
  if stream.want_direction
    results{2} = accept_vecspan_array(dirs{j}, rows, width, 'vecspan_tiled:worker', 'a parfor worker');
    results{2} = results{2}(:, keep);
  end
  mags{j} = [];
  dirs{j} = [];
  ready(j, :) = {k, 'held', results};
end
end

function what = write_band_file(name, results, rows, cols, keep)
% A worker's side of a band done: RESULTS, what its vecspan returned for a
% band of ROWS x COLS (magnitude, then direction when asked for), written
% to the file NAME as doubles, only the band's own columns KEEP of each.
% A result that is not vecspan's answer (another vecspan on the worker's
% path) is not touched, as indexing a function handle would call it: WHAT
% says what it is, and nothing is written. Otherwise WHAT is ''.
for j = 1:numel(results)
  if ~is_vecspan_array(results{j}, rows, cols)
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
  refuse_file(who, what, rows, cols);
end
fid = fopen(name, 'r');
if fid < 0
  refuse_file(who, 'a file that cannot be read', rows, cols);
end
results = cell(1, nout);
for j = 1:nout
  [results{j}, count] = fread(fid, [rows, cols], 'double=>double');
  if count ~= rows * cols
    fclose(fid);
    refuse_file(who, 'a file that ended early', rows, cols);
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

function refuse_file(who, what, rows, cols)
if isa(who, 'function_handle')
  who = who();
end
refuse_answer('vecspan_tiled:worker', who, what, rows, cols);
end

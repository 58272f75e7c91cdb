function [magnitude, direction] = vecspan_tiled(image, varargin)
% VECSPAN_TILED  VECSPAN over bands of rows, optionally on several processes.
%
%   MAGNITUDE = VECSPAN_TILED (IMAGE)
%   MAGNITUDE = VECSPAN_TILED (IMAGE, MASK)
%   MAGNITUDE = VECSPAN_TILED (IMAGE, MASK, S)
%   [MAGNITUDE, DIRECTION] = VECSPAN_TILED (IMAGE, ...)
%   [...] = VECSPAN_TILED (..., NAME, VALUE, ...)
%
%   Computes what VECSPAN computes, but splits IMAGE into bands of rows and
%   calls VECSPAN once per band, serially or on worker processes, then puts
%   the bands' rows together into outputs of the image's size.
%
%   Exactness: the outputs are identical, bit for bit, to those of one call
%   VECSPAN (IMAGE, MASK, S) with the same number of outputs, for every band
%   height, every number of workers, any S and any number of channels. This
%   holds because VECSPAN's result at a pixel depends only on the MASK x MASK
%   window around it: each band is handed to VECSPAN with a halo of
%   (MASK-1)/2 extra rows above and below (fewer at the image's edge), so
%   every pixel that a band contributes sees its whole window, and each band
%   contributes only its own rows. The halo rows are read, not computed, so
%   tiling adds no arithmetic, only copying.
%
%   When to use it: on large images when several cores (Octave's parallel
%   package, MATLAB's Parallel Computing Toolbox) are at hand; a worker needs
%   memory for one band and its halo only. On one core, or for small images,
%   VECSPAN itself is as fast.
%
%   Inputs
%     IMAGE, MASK, S  as for VECSPAN, with its defaults (MASK 3, S 0); MASK
%                     and S may be omitted. Everything VECSPAN refuses,
%                     VECSPAN_TILED refuses with VECSPAN's own message. A text
%                     in place of MASK or S starts the options.
%
%   Options (names are case-insensitive)
%     'BandHeight'  rows per band, a positive integer. Default: the rows
%                   divided among four bands per worker,
%                   ceil (ROWS / (4 * WORKERS)), but at least 64 and at least
%                   4 * MASK, so that a band's halo stays small beside it.
%                   When one band covers the image, VECSPAN is called on the
%                   image itself.
%     'Parallel'    'auto' (default), 'parcellfun', 'parfor' or 'off'.
%                   'parcellfun'  Octave: parcellfun of the parallel package,
%                                 which must be loaded (pkg load parallel).
%                   'parfor'      a parfor loop: MATLAB runs it on the
%                                 current parallel pool (or the one that
%                                 parfor starts); Octave runs it as a plain
%                                 loop.
%                   'off'         one band after another in this process.
%                   'auto'        'parcellfun' in Octave when the parallel
%                                 package is loaded; 'parfor' in MATLAB when
%                                 a pool is open (gcp ('nocreate') is not
%                                 empty); otherwise 'off'.
%     'Workers'     the number of worker processes, a positive integer.
%                   Default: nproc for 'parcellfun'; for 'parfor' the pool's
%                   NumWorkers (maxNumCompThreads when no pool is open yet),
%                   used as parfor's maximum number of workers; 1 for 'off'.
%
%   Outputs
%     MAGNITUDE, DIRECTION  as for VECSPAN: ROWS x COLS doubles. DIRECTION
%                           is computed only when two outputs are requested.
%
%   Errors
%     Bad IMAGE, MASK or S: VECSPAN's own message, unchanged, from a call
%     that sees the user's arguments but computes nothing: an image that is
%     not double, or too large for VECSPAN's 32-bit counts, is handed to
%     VECSPAN whole; any other is checked as its top slice of zero rows.
%     Bad options: a message beginning "vecspan_tiled: ". A band that fails
%     on a worker is computed again in this process, so that its error, if
%     it persists, is VECSPAN's own.
%
%   Example
%     rgb = 255 * rand (4000, 3000, 3);
%     pkg load parallel                  % Octave; in MATLAB: parpool (4)
%     [m, d] = vecspan_tiled (rgb, 3, 0, 'Workers', 4);
%     % m and d have the same bits as [m, d] = vecspan (rgb, 3, 0)
%
%   A cluster in MATLAB: open a pool on its profile, then ask for parfor;
%   vecspan's MEX file must be on the workers' path (a shared folder, or
%   addAttachedFiles (gcp, {which('vecspan')})):
%     parpool ('MyCluster');
%     m = vecspan_tiled (rgb, 5, 1, 'Parallel', 'parfor');
%
%   See also VECSPAN, VECSPAN32, PARCELLFUN, PARFOR.

if nargin < 1
  vecspan();  % refuses in its own words
end

% Up to two leading non-text arguments are MASK and S; options follow.
npos = 0;
while npos < min(2, numel(varargin)) && ~is_text(varargin{npos + 1})
  npos = npos + 1;
end
positional = varargin(1:npos);
options = parse_options(varargin(npos + 1:end), npos + 2);
[mode, workers] = resolve_parallel(options);

want_direction = nargout >= 2;
rows = size(image, 1);

% vecspan refuses an image that is not double, or one beyond its 32-bit
% counts, before it does any work, so it may see such an image whole. For any
% other, a slice of zero rows keeps everything vecspan tests (class,
% sparseness, the dimension count, the columns and channels) and lets it
% test MASK and S too, in its own order, while there is no pixel to compute.
whole = ~isa(image, 'double') || numel(image) > 2147483647 || rows > 2147483647;
if ~whole
  index = repmat({':'}, 1, ndims(image));
  index{1} = [];
  vecspan(image(index{:}), positional{:});

  mask = 3;  % vecspan's default
  if npos >= 1
    mask = fix(full(positional{1}));  % the value vecspan has just accepted
  end
  half = (mask - 1) / 2;
  band_height = options.band_height;
  if isempty(band_height)
    band_height = max([ceil(rows / (4 * workers)), 64, 4 * mask]);
  end
  nbands = ceil(rows / band_height);
  whole = nbands <= 1;
end

if whole
  if want_direction
    [magnitude, direction] = vecspan(image, positional{:});
  else
    magnitude = vecspan(image, positional{:});
  end
  return
end

% Band k contributes rows first(k):last(k) and is computed from rows
% lo(k):hi(k), its own and its halo.
first = (0:nbands - 1) * band_height + 1;
last = min(first + band_height - 1, rows);
lo = max(first - half, 1);
hi = min(last + half, rows);

cols = size(image, 2);
magnitude = zeros(rows, cols);
if want_direction
  direction = zeros(rows, cols);
end

if strcmp(mode, 'off')
  for k = 1:nbands
    [m, d] = band_result(image, lo(k), hi(k), positional, want_direction);
    keep = (first(k):last(k)) - lo(k) + 1;
    magnitude(first(k):last(k), :) = m(keep, :);
    if want_direction
      direction(first(k):last(k), :) = d(keep, :);
    end
  end
  return
end

bands = cell(nbands, 1);
for k = 1:nbands
  bands{k} = image(lo(k):hi(k), :, :);
end
mags = cell(nbands, 1);
dirs = cell(nbands, 1);

if strcmp(mode, 'parcellfun')
  fun = @(band) vecspan(band, positional{:});
  % A worker's error reaches the caller only as "could not receive result",
  % or with a stale text in the error handler, so a failed band comes back
  % marked as a struct and is computed again below.
  if want_direction
    on_error = @(err, varargin) deal(err, []);
    [mags, dirs] = parcellfun(min(workers, nbands), fun, bands, ...
      'UniformOutput', false, 'ErrorHandler', on_error, 'VerboseLevel', 0);
  else
    on_error = @(err, varargin) err;
    mags = parcellfun(min(workers, nbands), fun, bands, ...
      'UniformOutput', false, 'ErrorHandler', on_error, 'VerboseLevel', 0);
  end
else
  % Indexing the sliced bands{k} sends each worker only its own bands.
  if want_direction
    parfor (k = 1:nbands, workers)
      [band_magnitude, band_direction] = vecspan(bands{k}, positional{:});
      mags{k} = band_magnitude;
      dirs{k} = band_direction;
    end
  else
    parfor (k = 1:nbands, workers)
      mags{k} = vecspan(bands{k}, positional{:});
    end
  end
end
% The copies go before the outputs fill up.
bands = {}; %#ok<NASGU>

for k = 1:nbands
  if isstruct(mags{k})
    [mags{k}, dirs{k}] = band_result(image, lo(k), hi(k), positional, want_direction);
  end
  keep = (first(k):last(k)) - lo(k) + 1;
  magnitude(first(k):last(k), :) = mags{k}(keep, :);
  mags{k} = [];
  if want_direction
    direction(first(k):last(k), :) = dirs{k}(keep, :);
    dirs{k} = [];
  end
end
end

function [m, d] = band_result(image, lo, hi, positional, want_direction)
% vecspan on rows lo:hi, with as many outputs as the caller wants.
d = [];
if want_direction
  [m, d] = vecspan(image(lo:hi, :, :), positional{:});
else
  m = vecspan(image(lo:hi, :, :), positional{:});
end
end

function options = parse_options(args, position)
% Name/value pairs; position is the argument number of args{1}, for messages.
options = struct('band_height', [], 'parallel', 'auto', 'workers', []);
for k = 1:2:numel(args)
  name = args{k};
  if ~is_text(name)
    error('vecspan_tiled:badOption', ...
          'vecspan_tiled: argument %d must be an option name, not a %s.', ...
          position + k - 1, class(name));
  end
  name = char(name);
  if k == numel(args)
    error('vecspan_tiled:badOption', 'vecspan_tiled: option ''%s'' needs a value.', name);
  end
  value = args{k + 1};
  switch lower(name)
    case 'bandheight'
      options.band_height = positive_integer(value, 'BandHeight');
    case 'workers'
      options.workers = positive_integer(value, 'Workers');
    case 'parallel'
      choices = {'off', 'parcellfun', 'parfor', 'auto'};
      if ~is_text(value) || ~any(strcmpi(char(value), choices))
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Parallel'' must be ''off'', ''parcellfun'', ''parfor'' or ''auto''.');
      end
      options.parallel = lower(char(value));
    otherwise
      error('vecspan_tiled:unknownOption', ...
            'vecspan_tiled: unknown option ''%s'' (the options are ''BandHeight'', ''Parallel'' and ''Workers'').', ...
            name);
  end
end
end

function value = positive_integer(value, name)
if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || ~isfinite(value) ...
    || value < 1 || value ~= fix(value)
  error('vecspan_tiled:badOption', 'vecspan_tiled: ''%s'' must be a positive integer.', name);
end
value = double(full(value));
end

function [mode, workers] = resolve_parallel(options)
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
have_parcellfun = in_octave && exist('parcellfun') == 2; %#ok<EXIST>
mode = options.parallel;
if strcmp(mode, 'auto')
  mode = 'off';
  if have_parcellfun
    mode = 'parcellfun';
  elseif ~in_octave && open_pool_size() > 0
    mode = 'parfor';
  end
end
if strcmp(mode, 'parcellfun') && ~have_parcellfun
  error('vecspan_tiled:notAvailable', ...
        'vecspan_tiled: ''Parallel'', ''parcellfun'' needs GNU Octave with the parallel package loaded (pkg load parallel).');
end

workers = options.workers;
if isempty(workers)
  switch mode
    case 'parcellfun'
      workers = nproc();
    case 'parfor'
      workers = open_pool_size();
      if workers == 0
        if in_octave
          workers = nproc();
        else
          workers = maxNumCompThreads();
        end
      end
    otherwise
      workers = 1;
  end
end
end

function n = open_pool_size()
% Workers of MATLAB's open parallel pool; 0 when none is open (or in Octave).
n = 0;
if exist('OCTAVE_VERSION', 'builtin') == 0 && exist('gcp') == 2 %#ok<EXIST>
  pool = gcp('nocreate');
  if ~isempty(pool)
    n = pool.NumWorkers;
  end
end
end

function tf = is_text(x)
tf = (ischar(x) && (isrow(x) || isempty(x))) || (isstring(x) && isscalar(x));
end

%!shared same_bits, rgb, gray, cases
%! same_bits = @(a, b) strcmp (class (a), class (b)) && isreal (a) == isreal (b) ...
%!   && isequal (size (a), size (b)) ...
%!   && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
%! rand ("twister", 5);
%! rgb = 255 * rand (23, 17, 3);
%! rgb(4, 5, :) = NaN;                        # a few windows without a pair
%! gray = double (randi ([0 255], 19, 26));
%! # image, positional arguments; each case runs at several band heights
%! cases = {rgb,  {};
%!          rgb,  {1};
%!          rgb,  {3};
%!          rgb,  {5};
%!          rgb,  {5, 2};
%!          rgb,  {5.9, 1.7};                 # truncated as vecspan does
%!          rgb,  {3, -2};
%!          rgb,  {7, Inf};
%!          gray, {3};
%!          gray, {5, 3};
%!          complex(rgb, 1), {3}};

%!assert (! isempty (strfind (evalc ("help vecspan_tiled"), "bit for bit")))

%!test  # every band height, both outputs and one, against one vecspan call
%! for c = 1:rows (cases)
%!   [image, args] = cases{c, :};
%!   mask = 3;
%!   if (numel (args) >= 1)
%!     mask = fix (args{1});
%!   end
%!   [m, d] = vecspan (image, args{:});
%!   for h = unique ([1, 2, max(mask - 1, 1), mask, 7, rows(image) - 1, rows(image) + 5])
%!     [mt, dt] = vecspan_tiled (image, args{:}, "BandHeight", h, "Parallel", "off");
%!     assert (same_bits (mt, m) && same_bits (dt, d), "case %d, band height %d: two outputs", c, h);
%!     mt = vecspan_tiled (image, args{:}, "BandHeight", h, "Parallel", "off");
%!     assert (same_bits (mt, m), "case %d, band height %d: one output", c, h);
%!   end
%! end

%!test  # the parfor branch (a plain loop in Octave) and the default band height
%! big = 255 * rand (150, 12, 3);
%! [m, d] = vecspan (big, 5, 1);
%! [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "parfor", "Workers", 2, "BandHeight", 4);
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! [mt, dt] = vecspan_tiled (big, 5, 1, "Parallel", "off");  # 64-row bands
%! assert (same_bits (mt, m) && same_bits (dt, d));
%! ans = [];
%! vecspan_tiled (big, 5, 1, "parallel", "OFF", "bandheight", 9);  # no output: ans
%! assert (same_bits (ans, m));

%!test  # images smaller than a band, than the window, and empty ones
%! small = {255 * rand(2, 2, 3), 255 * rand(4, 9), zeros(0, 5, 3), zeros(5, 0), ...
%!          zeros(6, 4, 0), 255 * rand(9, 1, 2)};
%! for k = 1:numel (small)
%!   for h = [1, 3, 100]
%!     [m, d] = vecspan (small{k}, 5);
%!     [mt, dt] = vecspan_tiled (small{k}, 5, "BandHeight", h, "Parallel", "off");
%!     assert (same_bits (mt, m) && same_bits (dt, d), "image %d, band height %d", k, h);
%!   end
%! end

%!test  # vecspan's refusals come through unchanged, first failing test first
%! bad = {{uint8(rgb)};
%!        {single(rgb), 2};                   # the image message comes first
%!        {rgb, 2};
%!        {rgb, 0.5};
%!        {rgb, [3 3]};
%!        {rgb, int32(3)};
%!        {rgb, complex(3, 0)};
%!        {rgb, NaN};
%!        {rgb, 3, [0 1]};
%!        {rgb, 3, NaN};
%!        {rgb, 2, NaN};                      # only the mask message
%!        {ones(4, 4, 2, 2)};
%!        {ones(4, 4, 2, 2), 3, [1 2]};       # only the s message
%!        {sparse(gray)};
%!        {zeros(1001, 1001), 1001}};         # scratch that cannot be had
%! for k = 1:numel (bad)
%!   expected = "";
%!   try
%!     vecspan (bad{k}{:});
%!   catch err
%!     expected = err.message;
%!   end
%!   assert (! isempty (expected), "case %d: vecspan accepted it", k);
%!   for h = {{}, {"BandHeight", 2}, {"BandHeight", 100}}
%!     got = "";
%!     try
%!       vecspan_tiled (bad{k}{:}, h{1}{:}, "Parallel", "off");
%!     catch err
%!       got = err.message;
%!     end
%!     assert (strcmp (got, expected), "case %d: got '%s', expected '%s'", k, got, expected);
%!   end
%! end
%!error <At least one input argument required> vecspan_tiled ()
%!error <Input image should be double> vecspan_tiled (uint8 (ones (9)), "BandHeight", 2)
%!error <Input mask must be an odd integer> vecspan_tiled (ones (9), 4, "BandHeight", 2)
%!error <Input image must be full, not sparse> vecspan_tiled (sparse (ones (9)), "BandHeight", 2)
%!error <Not enough memory for mask 1001> vecspan_tiled (zeros (1001, 1001), 1001, "BandHeight", 300, "Parallel", "off")

%!test  # bad options: a message of its own
%! opts = {{"Foo", 1},                   "unknown option 'Foo'";
%!         {"BandHeight"},               "option 'BandHeight' needs a value";
%!         {"BandHeight", 0},            "'BandHeight' must be a positive integer";
%!         {"BandHeight", -3},           "'BandHeight' must be a positive integer";
%!         {"BandHeight", 2.5},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", NaN},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", Inf},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", [4 4]},        "'BandHeight' must be a positive integer";
%!         {"BandHeight", "8"},          "'BandHeight' must be a positive integer";
%!         {"BandHeight", 4i},           "'BandHeight' must be a positive integer";
%!         {"Workers", 0},               "'Workers' must be a positive integer";
%!         {"Parallel", "sometimes"},    "'Parallel' must be 'off', 'parcellfun', 'parfor' or 'auto'";
%!         {"Parallel", 1},              "'Parallel' must be 'off', 'parcellfun', 'parfor' or 'auto'";
%!         {3, 0, 4},                    "argument 4 must be an option name, not a double"};
%! for k = 1:rows (opts)
%!   try
%!     vecspan_tiled (rgb, opts{k, 1}{:});
%!     error ("case %d: accepted", k);
%!   catch err
%!     assert (strncmp (err.message, "vecspan_tiled: ", 15), "case %d: %s", k, err.message);
%!     assert (! isempty (strfind (err.message, opts{k, 2})), "case %d: %s", k, err.message);
%!   end
%! end
%! if (exist ("parcellfun") != 2)
%!   try
%!     vecspan_tiled (rgb, "Parallel", "parcellfun");
%!     error ("parcellfun without the parallel package: accepted");
%!   catch err
%!     assert (err.message, ["vecspan_tiled: 'Parallel', 'parcellfun' needs GNU Octave " ...
%!                           "with the parallel package loaded (pkg load parallel)."]);
%!   end
%! end

%!test  # two worker processes with parcellfun, when the parallel package is there
%! try
%!   pkg load parallel
%! catch
%!   printf ("vecspan_tiled: parallel package not installed, parcellfun not tested\n");
%!   return;
%! end
%! unwind_protect
%!   for c = [1, 5, 10, 11]
%!     [image, args] = cases{c, :};
%!     [m, d] = vecspan (image, args{:});
%!     for h = [1, 4, 10]
%!       [mt, dt] = vecspan_tiled (image, args{:}, "BandHeight", h, "Workers", 2, ...
%!                                 "Parallel", "parcellfun");
%!       assert (same_bits (mt, m) && same_bits (dt, d), "case %d, band height %d", c, h);
%!       mt = vecspan_tiled (image, args{:}, "BandHeight", h, "Workers", 2);  # auto
%!       assert (same_bits (mt, m), "case %d, band height %d: one output", c, h);
%!     end
%!   end
%!   # bands that fail on the workers are computed again here: vecspan's message
%!   for nout = 1:2
%!     try
%!       out = cell (1, nout);
%!       [out{:}] = vecspan_tiled (zeros (1001, 1001), 1001, "BandHeight", 300, "Workers", 2);
%!       error ("huge mask on workers: accepted");
%!     catch err
%!       assert (err.message, "vecspan: Not enough memory for mask 1001: it needs 8.05e+12 bytes of scratch.");
%!     end
%!   end
%! unwind_protect_cleanup
%!   pkg unload parallel
%! end_unwind_protect

function varargout = vecspan32 (varargin)
% VECSPAN32  Robust vector gradient of a multi-channel image (32-bit build).
%
%   MAGNITUDE = VECSPAN32 (IMAGE)
%   MAGNITUDE = VECSPAN32 (IMAGE, MASK)
%   MAGNITUDE = VECSPAN32 (IMAGE, MASK, S)
%   [MAGNITUDE, DIRECTION] = VECSPAN32 (IMAGE, ...)
%
%   VECSPAN32 is VECSPAN built against MATLAB's 32-bit-dimension array
%   interface; VECSPAN is the large-array build. The two are made from the
%   same sources and give the same outputs, bit for bit, for the same
%   arguments. Under GNU Octave both use Octave's own MEX interface and
%   behave identically.
%
%   Inputs
%     IMAGE  double array, ROWS x COLS or ROWS x COLS x CHANNELS, full
%            storage, at most 2147483647 elements; of a complex image only
%            the real part is used.
%     MASK   real double scalar, odd window side from 1 to 46339 after
%            truncation toward zero; default 3.
%     S      real double scalar, pruning passes, truncated toward zero and
%            saturated to the 32-bit range; default 0 (0 or less: none).
%     Inputs after the third are ignored.
%
%   Outputs
%     MAGNITUDE  ROWS x COLS double: the distance of each pixel's final pair,
%                -1 when no pair is left (MASK 1, S >= (MASK^2-1)/2, or no
%                distance above -1: NaN, or -1 and less).
%     DIRECTION  ROWS x COLS double: the angle of that pair in radians, in
%                (-pi/2, pi/2]; NaN for a window that never had a pair.
%     The border, (MASK-1)/2 pixels wide, keeps 0 in both.
%
%   The distance, the pruning, the directions and the messages of refused
%   calls (here with "vecspan32: " in front) are those of VECSPAN, and so is
%   what "help vecspan" says about input values (0..255: double (img) for
%   8-bit data, double (img) / 257 for 16-bit, im2double (img) * 255), what
%   to do about each message, loading problems and long calls. More in
%   docs/ of the sources: definition.md, values.md, direction.md,
%   performance.md, matlab.md.
%
%   Example
%     rgb = zeros (5, 5, 3);
%     rgb(:, 3:5, :) = 255;
%     [m, d] = vecspan32 (rgb)       % the same as [m, d] = vecspan (rgb)
%
%   See also VECSPAN, VECSPAN_TILED.

% This file holds the help and the tests; calls go to the MEX file of the
% same name, which MATLAB and Octave prefer to a .m file in the same folder.
% What follows runs only when no MEX file comes first on the path, and says
% what to do.
  mex_not_called (mfilename ('fullpath'));
end

%!shared rgb, gray, same_bits
%! gray = mod (reshape (0:71, 9, 8) * 37, 256);
%! rgb = mod (reshape (0:(9*8*3 - 1), 9, 8, 3) .^ 2, 256);
%! rgb(4, 5, 2) = NaN;
%! same_bits = @(a, b) strcmp (class (a), class (b)) && isreal (a) == isreal (b) ...
%!   && isequal (size (a), size (b)) ...
%!   && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));

%!assert (exist ("vecspan32"), 3)
%!assert (! isempty (strfind (evalc ("help vecspan32"), "32-bit build")))

% A few known values of its own
%!test
%! [m, d] = vecspan32 (7 * ones (4, 5, 3));
%! assert (m, zeros (4, 5));
%! assert (d, [zeros(1, 5); 0 pi/2 pi/2 pi/2 0; 0 pi/2 pi/2 pi/2 0; zeros(1, 5)]);
%!test
%! im = zeros (5, 5, 3);
%! im(:, 3:5, :) = 255;
%! assert (vecspan32 (im, 3, 0), [0 0 0 0 0; 0 1 1 0 0; 0 1 1 0 0; 0 1 1 0 0; 0 0 0 0 0]);
%! [m, d] = vecspan32 (im, 1);
%! assert (m, -ones (5));
%! assert (d, NaN (5));
%!error <At least one input argument required> vecspan32 ()
%!error <Input mask must be an odd integer from 1 to 46339> vecspan32 (ones (3), 4)

% The same as vecspan: outputs for every call form, and every refusal
%!test
%! args = {
%!   {gray}
%!   {rgb}
%!   {rgb, 5}
%!   {rgb, 5, 1}
%!   {rgb, 3, 3}
%!   {rgb, 5.9, 1.7}
%!   {rgb, 3, -2.5}
%!   {rgb, 3, Inf}
%!   {rgb, 3, -Inf}
%!   {rgb, 1}
%!   {cat(3, rgb, gray), 3, 1}
%!   {complex(rgb, 1), 3, 1}
%!   {zeros(0, 4)}
%!   {zeros(3, 0, 2)}
%!   {zeros(4, 5, 0)}
%!   {ones(2, 9)}
%!   {rgb(1:5, 1:5, :), 1001}
%!   {rgb, 3, 1, "ignored", {}}
%! };
%! for k = 1:numel (args)
%!   a = args{k};
%!   [m, d] = vecspan (a{:});
%!   [m32, d32] = vecspan32 (a{:});
%!   assert (same_bits (m32, m) && same_bits (d32, d), "arguments %d: outputs differ", k);
%!   assert (same_bits (vecspan32 (a{:}), m), "arguments %d: one output differs", k);
%!   vecspan32 (a{:});
%!   assert (same_bits (ans, m), "arguments %d: ans differs", k);
%! end
%!function message = refusal (fn, nout, varargin)
%!  message = "";
%!  try
%!    out = cell (1, nout);
%!    [out{:}] = fn (varargin{:});
%!  catch err
%!    message = err.message;
%!  end
%!endfunction
%!test
%! args = {
%!   1, {}
%!   3, {ones(3)}
%!   1, {single(ones (3))}
%!   1, {ones(3), int32(3)}
%!   1, {ones(3), [3 3]}
%!   1, {ones(3), 2}
%!   1, {ones(3), NaN}
%!   1, {ones(3), 3, complex(1, 1)}
%!   1, {ones(3), 3, NaN}
%!   1, {ones(3, 3, 3, 2)}
%!   1, {sparse(ones (3))}
%!   1, {zeros(2^31, 0)}
%! };
%! for k = 1:rows (args)
%!   m = refusal (@vecspan, args{k, 1}, args{k, 2}{:});
%!   m32 = refusal (@vecspan32, args{k, 1}, args{k, 2}{:});
%!   assert (strncmp (m, "vecspan: ", 9), "arguments %d: vecspan accepted them", k);
%!   assert (m32, ["vecspan32: " m(10:end)]);
%! end

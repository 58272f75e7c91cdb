function varargout = vecspan (varargin)
% VECSPAN  Robust vector gradient of a multi-channel image.
%
%   MAGNITUDE = VECSPAN (IMAGE)
%   MAGNITUDE = VECSPAN (IMAGE, MASK)
%   MAGNITUDE = VECSPAN (IMAGE, MASK, S)
%   [MAGNITUDE, DIRECTION] = VECSPAN (IMAGE, ...)
%
%   For every pixel whose MASK x MASK window lies inside IMAGE, VECSPAN takes
%   the most distant pair of the window's pixel vectors, S times sets that
%   pair aside and takes the most distant of those left; MAGNITUDE is the
%   distance of the final pair (0 for identical vectors, 1 for black against
%   white in 8-bit RGB), DIRECTION the angle of the line through its two
%   window positions. The results are the same bits on every call.
%
%   Inputs
%     IMAGE  double, ROWS x COLS or ROWS x COLS x CHANNELS, values 0..255
%            (see below); of a complex image only the real part is used.
%     MASK   odd window side, 1 to 46339 (truncated toward zero); default 3.
%     S      pruning passes (truncated; 0 or less: none); default 0.
%
%   Outputs
%     MAGNITUDE  ROWS x COLS double; -1 where no pair is left (MASK 1, or
%                S >= (MASK^2-1)/2).
%     DIRECTION  ROWS x COLS double, radians in (-pi/2, pi/2], rows counted
%                downward; NaN where there never was a pair. It takes few
%                values (8 at MASK 3): it tells horizontal, vertical and
%                diagonal pairs apart, it is not an edge normal.
%     A border (MASK-1)/2 pixels wide keeps 0 in both.
%
%   Values must be 0..255 in every channel; other scales change the result
%   without a word (0..1 data: 0.43 where 0.73 is meant):
%     img = double (imread (file));    % 8-bit data
%     img = double (img16) / 257;      % 16-bit data (12-bit: * 255 / 4095)
%     img = im2double (img) * 255;     % any integer image, or 0..1 data
%   Near-black noise comes out strong: see docs/values.md.
%
%   Example
%     rgb = zeros (5, 5, 3);
%     rgb(:, 3:5, :) = 255;          % black columns 1-2, white columns 3-5
%     [m, d] = vecspan (rgb)         % m(2:4, 2:3) is 1, d 0 there
%
%   Errors (Octave puts "vecspan: " in front) and what to do
%     Input image should be double.       8-bit: double (img); 16-bit:
%                                         double (img) / 257; 0..1 or any
%                                         integer: im2double (img) * 255.
%     Input mask must be a scalar.        The order is VECSPAN (IMAGE, MASK, S)
%                                         with plain numbers: not '5', not
%                                         int32 (5), not the image second.
%     Input mask must be an odd integer from 1 to 46339.   3, 5, 7, ...
%     Input s must be a scalar. / Input s must not be NaN.  A plain number.
%     Not enough memory for ...           A smaller MASK (scratch: about
%                                         0.5 MB up to MASK 11, 91 MB at
%                                         51), or VECSPAN_TILED.
%     docs/definition.md lists every message.
%
%   Loading problems
%     "vecspan.mex is not built" or "comes before ... on the path": the
%     message says what to do (build, pkg load vecspan, or the folder to add).
%     "failed to load ... cannot open shared object file": the file is not
%     an Octave MEX file, most often vecspan.mexa64 or .mexw64 (MATLAB's)
%     copied in as vecspan.mex; install the Octave package instead.
%
%   A single call cannot be interrupted: Ctrl-C acts once it has returned;
%   its result is assigned, and what follows it does not run. For long calls
%   use VECSPAN_TILED (same bits, progress, Ctrl-C, several processes).
%
%   More in docs/ of the sources: definition.md (the formula, every
%   argument and message), values.md, direction.md, performance.md.
%
%   See also VECSPAN32, VECSPAN_TILED.

% This file holds the help and the tests; calls go to the MEX file of the
% same name, which MATLAB and Octave prefer to a .m file in the same folder.
% What follows runs only when no MEX file comes first on the path, and says
% what to do.
  mex_not_called (mfilename ('fullpath'));
end

%!shared flat, gray, rgb, same_bits
%! flat = 7 * ones (5, 6, 3);
%! gray = mod (reshape (0:71, 9, 8) * 37, 256);
%! rgb = mod (reshape (0:(9*8*3 - 1), 9, 8, 3) .^ 2, 256);
%! same_bits = @(a, b) strcmp (class (a), class (b)) && isreal (a) == isreal (b) ...
%!   && isequal (size (a), size (b)) ...
%!   && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));

%!assert (exist ("vecspan"), 3)
%!assert (! isempty (strfind (evalc ("help vecspan"), "Robust vector gradient")))

% Known values
%!test  # a constant image: every distance 0, pair (0, 1) in one window column
%! [m, d] = vecspan (flat);
%! inside = false (5, 6);
%! inside(2:4, 2:5) = true;
%! assert (m, zeros (5, 6));
%! assert (d(inside), repmat (pi/2, 12, 1));
%! assert (d(! inside), zeros (18, 1));
%!test  # one pass leaves pair (2, 3); four passes use up the nine vectors
%! [m, d] = vecspan (flat, 3, 1);
%! assert (m(3, 3), 0);
%! assert (d(3, 3), atan (-2));
%! [m, d] = vecspan (flat, 3, 4);
%! assert (m(2:4, 2:5), -ones (3, 4));
%! assert (d(2:4, 2:5), repmat (pi/2, 3, 4));  # last pair found: (6, 7)
%!test  # black against white is exactly 1, along a horizontal pair
%! im = zeros (5, 5, 3);
%! im(:, 3:5, :) = 255;
%! [m, d] = vecspan (im);
%! assert (m, [0 0 0 0 0; 0 1 1 0 0; 0 1 1 0 0; 0 1 1 0 0; 0 0 0 0 0]);
%! assert (d, [0 0 0 0 0; 0 0 0 pi/2 0; 0 0 0 pi/2 0; 0 0 0 pi/2 0; 0 0 0 0 0]);
%!test  # one channel: no angle between 0 and 255
%! [m, d] = vecspan ([zeros(4, 2), 255 * ones(4, 2)]);
%! edge = 1 - (1 - 255 / 441.6729559300637);
%! assert (m, [0 0 0 0; 0 edge edge 0; 0 edge edge 0; 0 0 0 0]);
%! assert (d, zeros (4));
%!test  # mask 1: no pair anywhere, so -1 and direction NaN, and no border
%! [m, d] = vecspan (rgb, 1);
%! assert (m, -ones (9, 8));
%! assert (d, NaN (9, 8));
%!test  # a window of NaN has no pair: -1 and NaN
%! [m, d] = vecspan (NaN (3, 3, 3), 3, 2);
%! assert (m, [0 0 0; 0 -1 0; 0 0 0]);
%! assert (d, [0 0 0; 0 NaN 0; 0 0 0]);
%!test  # red against green on grey; one pass sets them aside
%! im = repmat (reshape ([100 100 100], 1, 1, 3), 3, 3);
%! im(2, 2, :) = [255 0 0];
%! im(3, 3, :) = [0 255 0];
%! [m, d] = vecspan (im, 3, 0);  # dot product 0: Euclidean part alone
%! assert (m(2, 2), 1 - (1 - sqrt (255*255 + 255*255) / 441.6729559300637));
%! assert (d(2, 2), pi/4);  # window positions 4 and 8
%! [m, d] = vecspan (im, 3, 1);
%! assert (m(2, 2), 0);
%! assert (d(2, 2), pi/2);
%!test  # the distance formula by hand, angle included
%! im = repmat (reshape ([10 20 30], 1, 1, 3), 3, 3);
%! im(2, 2, :) = [30 20 10];
%! [m, d] = vecspan (im);
%! n = sqrt (10*10 + 20*20 + 30*30);
%! a = 1 - acos ((10*30 + 20*20 + 30*10) / (n * n)) * 0.636619772367581;
%! e = 1 - sqrt ((10-30)^2 + (30-10)^2) / 441.6729559300637;
%! assert (same_bits (m(2, 2), 1 - a * e));
%! assert (m(2, 2), 0.52593893619803722);
%! assert (d(2, 2), pi/4);  # window positions 0 and 4

% Refusals: every message, and the first failing test wins
%!function refused (nout, message, varargin)
%!  try
%!    if (nout == 0)
%!      vecspan (varargin{:});
%!    else
%!      out = cell (1, nout);
%!      [out{:}] = vecspan (varargin{:});
%!    end
%!  catch err
%!    assert (err.message, ["vecspan: " message]);
%!    return;
%!  end
%!  error ("accepted, expected: %s", message);
%!endfunction
%!test
%! at_least_one = "At least one input argument required.";
%! too_many = "Too many output arguments.";
%! not_double = "Input image should be double.";
%! mask_scalar = "Input mask must be a scalar.";
%! mask_range = "Input mask must be an odd integer from 1 to 46339.";
%! s_scalar = "Input s must be a scalar.";
%! s_nan = "Input s must not be NaN.";
%! dims = "Input image can not have more than 3 dimensions!";
%! sparse_image = "Input image must be full, not sparse.";
%! too_large = "Input image can not have more than 2147483647 elements.";
%! dimension = "Input image dimension ";
%! beyond = ", more than 2147483647.";
%! cases = {
%!   0, at_least_one, {}
%!   1, at_least_one, {}
%!   3, at_least_one, {}
%!   3, too_many, {ones(3)}
%!   3, too_many, {uint8(ones (3)), int8(2)}
%!   1, not_double, {uint8(ones (3))}
%!   1, not_double, {single(ones (3))}
%!   1, not_double, {true(3)}
%!   1, not_double, {"abc"}
%!   1, not_double, {{ones(3)}}
%!   2, not_double, {int32(ones (3)), 2}
%!   1, mask_scalar, {ones(3), int32(3)}
%!   1, mask_scalar, {ones(3), single(3)}
%!   1, mask_scalar, {ones(3), complex(3, 1)}
%!   1, mask_scalar, {ones(3), complex(3, 0)}
%!   1, mask_scalar, {ones(3), []}
%!   1, mask_scalar, {ones(3), [3 3]}
%!   1, mask_scalar, {ones(3), ones(1, 1, 2)}
%!   1, mask_scalar, {ones(3), [3 3], "not a scalar either"}
%!   1, mask_range, {ones(3), 2}
%!   1, mask_range, {ones(3), 2.9}
%!   1, mask_range, {ones(3), 0.5}
%!   1, mask_range, {ones(3), -0.5}
%!   1, mask_range, {ones(3), -1}
%!   1, mask_range, {ones(3), -3}
%!   1, mask_range, {ones(3), 46341}
%!   1, mask_range, {ones(3), 1e10}
%!   1, mask_range, {ones(3), NaN}
%!   1, mask_range, {ones(3), Inf}
%!   1, mask_range, {ones(3), -Inf}
%!   1, mask_range, {ones(3), 2, NaN}
%!   1, s_scalar, {ones(3), 3, int32(0)}
%!   1, s_scalar, {ones(3), 3, complex(1, 1)}
%!   1, s_scalar, {ones(3), 3, []}
%!   1, s_scalar, {ones(3), 3, [1 2]}
%!   1, s_scalar, {ones(3, 3, 3, 2), 3, "s"}
%!   2, s_nan, {ones(3), 3, NaN}
%!   2, s_nan, {ones(3, 3, 3, 2), 3, NaN}
%!   1, dims, {ones(3, 3, 3, 2)}
%!   1, dims, {ones(3, 3, 1, 2), 3, 0}
%!   1, sparse_image, {sparse(ones (3))}
%!   2, sparse_image, {sparse(3, 3), 1, 0}
%!   1, [dimension "1 is 2147483648" beyond], {zeros(2^31, 0)}
%!   1, [dimension "2 is 2147483648" beyond], {zeros(0, 2^31)}
%!   1, [dimension "2 is 8589934592" beyond], {zeros(0, 2^33)}
%!   1, [dimension "3 is 2147483648" beyond], {zeros(0, 2, 2^31)}
%!   1, too_large, {zeros(65536, 32768, 0)}
%! };
%! for k = 1:rows (cases)
%!   try
%!     refused (cases{k, 1}, cases{k, 2}, cases{k, 3}{:});
%!   catch err
%!     error ("case %d: %s", k, err.message);
%!   end
%! end
%!test  # scratch that cannot be had: 8*4001^4 bytes, more than any address space
%! refused (1, "Not enough memory for mask 4001: it needs 2.05e+15 bytes of scratch.",
%!          zeros (4001, 4001), 4001);
%! assert (vecspan (ones (3), 3), zeros (3));  # and the next call runs as usual
%!error <At least one input argument required> vecspan ()
%!error <Input image can not have more than 3 dimensions!> vecspan (ones (2, 2, 2, 2))

% Call forms, defaults, sizes
%!test  # zero outputs still give the magnitude, as ans
%! vecspan (rgb);
%! assert (same_bits (ans, vecspan (rgb, 3, 0)));
%!test
%! [m, d] = vecspan (rgb);
%! [m5, d5] = vecspan (rgb, 5);
%! [m51, d51] = vecspan (rgb, 5, 1);
%! assert (same_bits (m, vecspan (rgb)));
%! assert (same_bits (m, vecspan (rgb, 3)));
%! assert (same_bits (m, vecspan (rgb, 3, 0)));
%! [~, d30] = vecspan (rgb, 3, 0);
%! assert (same_bits (d, d30));
%! assert (same_bits (m5, vecspan (rgb, 5, 0)));
%! [~, d50] = vecspan (rgb, 5, 0);
%! assert (same_bits (d5, d50));
%! assert (same_bits (m51, vecspan (rgb, 5, 1)));
%! assert (! same_bits (m5, m51));
%! assert (! same_bits (m, m5));
%! assert (all (m5([1 2 8 9], :)(:) == 0) && all (m5(:, [1 2 7 8])(:) == 0));
%! assert (all (m5(3:7, 3:6)(:) > 0));
%!test  # outputs are real double ROWS x COLS, whatever the channels
%! for im = {gray, rgb, cat(3, rgb, gray), rgb(:, :, 1:2)}
%!   [m, d] = vecspan (im{1});
%!   assert (isa (m, "double") && isreal (m) && isequal (size (m), [9 8]));
%!   assert (isa (d, "double") && isreal (d) && isequal (size (d), [9 8]));
%! end
%! assert (same_bits (vecspan (gray), vecspan (reshape (gray, 9, 8, 1))));
%!test  # a complex image counts with its real part alone
%! [m, d] = vecspan (complex (rgb, 255 - rgb), 3, 1);
%! [mr, dr] = vecspan (rgb, 3, 1);
%! assert (same_bits (m, mr) && same_bits (d, dr));
%! assert (same_bits (vecspan (complex (gray, ones (9, 8))), vecspan (gray)));
%!test  # empty images give empty outputs of their own size
%! [m, d] = vecspan (zeros (0, 5));
%! assert (size (m), [0 5]);
%! assert (size (d), [0 5]);
%! [m, d] = vecspan (zeros (4, 0), 1);
%! assert (size (m), [4 0]);
%! assert (size (d), [4 0]);
%! assert (size (vecspan ([])), [0 0]);
%!test  # no channels: every vector empty, every distance 0
%! [m, d] = vecspan (zeros (4, 5, 0));
%! assert (m, zeros (4, 5));
%! assert (d, [zeros(1, 5); 0 pi/2 pi/2 pi/2 0; 0 pi/2 pi/2 pi/2 0; zeros(1, 5)]);
%!test  # smaller than the window: zeros only, and no scratch for a huge mask
%! [m, d] = vecspan (ones (2, 10));
%! assert (same_bits (m, zeros (2, 10)) && same_bits (d, zeros (2, 10)));
%! [m, d] = vecspan (rgb, 9);
%! assert (same_bits (m, zeros (9, 8)) && same_bits (d, zeros (9, 8)));
%! assert (same_bits (vecspan (rgb(1:5, 1:5, :), 1001), zeros (5)));
%! assert (same_bits (vecspan (ones (3), 46339, 1), zeros (3)));
%!test  # inputs after the third are not looked at
%! [m, d] = vecspan (rgb, 3, 1);
%! [m4, d4] = vecspan (rgb, 3, 1, "ignored", {}, int8(7), NaN);
%! assert (same_bits (m, m4) && same_bits (d, d4));

% Truncation and saturation of MASK and S
%!test
%! [m, d] = vecspan (rgb, 5, 1);
%! [mt, dt] = vecspan (rgb, 5.9, 1.7);
%! assert (same_bits (m, mt) && same_bits (d, dt));
%! [mt, dt] = vecspan (rgb, 3.5);
%! [m3, d3] = vecspan (rgb, 3);
%! assert (same_bits (m3, mt) && same_bits (d3, dt));
%! assert (same_bits (vecspan (rgb, 1.99), vecspan (rgb, 1)));
%!test  # S 0 or less prunes nothing
%! [m, d] = vecspan (rgb, 3, 0);
%! for s = {-2.5, -0.9, 0.9, -1, -2147483648, -1e300, -Inf}
%!   [ms, ds] = vecspan (rgb, 3, s{1});
%!   assert (same_bits (m, ms) && same_bits (d, ds));
%! end
%!test  # S beyond the last pair: -1, and the direction of the last pair found
%! [m, d] = vecspan (rgb, 3, 4);
%! assert (all (m(2:8, 2:7)(:) == -1));
%! for s = {4.5, 5, 2147483647, 2147483648, 1e300, Inf}
%!   [ms, ds] = vecspan (rgb, 3, s{1});
%!   assert (same_bits (m, ms) && same_bits (d, ds));
%! end

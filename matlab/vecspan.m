function varargout = vecspan (varargin)
% VECSPAN  Robust vector gradient of a multi-channel image.
%
%   MAGNITUDE = VECSPAN (IMAGE)
%   MAGNITUDE = VECSPAN (IMAGE, MASK)
%   MAGNITUDE = VECSPAN (IMAGE, MASK, S)
%   [MAGNITUDE, DIRECTION] = VECSPAN (IMAGE, ...)
%
%   For every pixel whose whole MASK x MASK window lies inside IMAGE, VECSPAN
%   measures the distance between every pair of pixel vectors in the window
%   and takes the most distant pair; then, S times, it sets both vectors of
%   the current pair aside and takes the most distant pair of the vectors
%   that remain. MAGNITUDE is the distance of the final pair, DIRECTION the
%   angle of the line through the window positions of that pair.
%
%   The distance between two pixel vectors x and y (their channel values,
%   unscaled) is
%
%     d = 1 - (1 - a * 0.636619772367581) * (1 - norm (x - y) / 441.6729559300637)
%
%   where a = acos (dot (x, y) / (norm (x) * norm (y))) is their angle in
%   radians, taken only when dot (x, y) is not zero (a = 0 otherwise), and
%   441.67... is 255*sqrt(3), the distance from black to white in 8-bit RGB.
%   d is 0 for identical vectors and exactly 1 for [0 0 0] against
%   [255 255 255]. A NaN value gives a NaN distance, and so do parallel
%   vectors whose rounded cosine falls just outside [-1, 1]; a NaN distance is
%   never chosen. Among equal distances the pair with the lowest window
%   positions wins, positions counted down the window columns, column by
%   column. Every operation is rounded on its own, in a fixed order, so the
%   results are the same bits on every call (only the C library's acos may
%   differ by one unit in the last place between Windows and Linux).
%
%   Inputs
%     IMAGE  double array, ROWS x COLS (one channel) or ROWS x COLS x
%            CHANNELS, full storage, at most 2147483647 elements. A complex
%            image is accepted; only its real part is used. Values are used
%            unscaled; the constant above is made for 0..255 (see "Input
%            values" below).
%     MASK   real double scalar, the window side; default 3. Truncated toward
%            zero (5.9 acts as 5); it must then be odd and from 1 to 46339.
%            The scratch of a call is one block: about 0.5 MB for MASK up to
%            11 (the engine works on strips of at most 512 pixels), growing
%            to some 14*MASK^4 bytes (5.9 MB at 25, 91 MB at 51;
%            docs/performance.md gives the formula). A call whose
%            scratch and outputs (8*ROWS*COLS bytes each, held twice by
%            Octave, which copies them as the call returns) need more than
%            the memory the system reports as available (Linux:
%            MemAvailable, or the room left under a cgroup memory limit such
%            as a batch job's, if smaller, file pages and reclaimable caches
%            counted as room; Windows: the free physical memory) is refused
%            before anything is allocated, so that the system does not end
%            the session to get memory back. A call that needs less than
%            64 MiB in all is not checked: asking the system costs more than
%            such a call.
%     S      real double scalar, the number of pruning passes; default 0.
%            Truncated toward zero (1.7 acts as 1, -2.5 as -2); 0 or less
%            prunes nothing. It saturates to the 32-bit range: Inf and
%            anything above 2147483647 act as 2147483647, -Inf and anything
%            below -2147483648 as -2147483648. Passes stop once no pair is
%            left, so a huge S costs no more than (MASK^2-1)/2 passes:
%            measured on one core with 3 channels of random values, about
%            27 us per pixel at MASK 9, 0.2 ms at 15, 2 ms at 25 and 40 ms
%            at 51; with one channel 0.6 ms at 25 and about 11 ms at 51.
%     Inputs after the third are ignored.
%
%   Outputs
%     MAGNITUDE  ROWS x COLS double: the distance of each pixel's final pair,
%                or -1 when no pair is left: MASK 1; S >= (MASK^2-1)/2, since
%                each pass sets two of the MASK^2 vectors aside; or a window
%                with too few distances above -1. A distance that is NaN, or
%                -1 or less, never counts as a pair. Values of -1 or less
%                come only from negative input values of large size: two
%                2-channel vectors of norm 1e5 at 120 degrees are at -129.4.
%     DIRECTION  ROWS x COLS double, in radians: atan (dr / dc) of the row
%                and column differences between the window positions of the
%                final pair, rows counted downward; in (-pi/2, pi/2], pi/2
%                for a vertical pair. When pruning has used up every pair it
%                is the direction of the last pair found. A window that never
%                had a pair (MASK 1, or no distance above -1) gets NaN, so
%                that it cannot pass for a horizontal edge. Computed only
%                when two outputs are requested.
%     Both outputs are ROWS x COLS whatever CHANNELS is. The border, (MASK-1)/2
%     pixels wide, keeps 0 in both; an image smaller than the window in either
%     direction gives zeros only, an empty image empty outputs of its size.
%
%   Input values
%     The formula assumes 0..255 in every channel: only then does the
%     Euclidean part run from 0 to 1 (with up to three channels) and the
%     angle from 0 to pi/2. Other ranges change the balance of the two parts:
%       0..1 (im2double)   a grey step 50 -> 200 gives 0.0023 instead of
%                          0.5882: intensity edges almost vanish and only
%                          the angle, that is hue, is left.
%       0..65535 (16 bit)  black against white gives 257.
%       negative values    the angle reaches pi: the sources' example image
%                          (data/chelsea.png) minus 128 reaches 1.74, and
%                          large negative values give -1 (see MAGNITUDE).
%     Conversions to 0..255, exact for 8-bit and 16-bit data:
%       img = double (imread (file));          % an 8-bit file
%       img = im2double (img) * 255;           % any integer or 0..1 image
%       img = double (img16) / 257;            % uint16: 65535 / 257 = 255
%     Many 16-bit files hold fewer bits (10-, 12- or 14-bit camera or
%     microscope data, 8-bit data saved as 16 bits): divided by 257 they
%     fill only the bottom of 0..255 and the intensity part shrinks with
%     them. Scale by the data's own depth, 2^bits - 1, instead:
%       img = double (img16) * 255 / 4095;     % 12-bit data (0..4095)
%     With one channel, black against white gives 1/sqrt(3), about 0.5774, not 1
%     ("1 for black against white" holds for three channels); multiply the
%     magnitude by sqrt(3) for a 0..1 scale. Do not copy a grey image into
%     three equal channels: equal-channel vectors are parallel, their rounded
%     cosine often falls just above 1, and those distances become NaN.
%
%   Direction
%     DIRECTION is the angle of the line through the two window positions of
%     the final pair, not an estimate of the edge normal: it takes few values
%     (8 at MASK 3: 0, +-26.6, +-45, +-63.4 and 90 degrees). On a smooth ramp
%     the most distant pair is the pair of positions farthest apart along the
%     ramp, which for any ramp that is not exactly horizontal or vertical is
%     two opposite corners: on a grey cone, MASK 3 and S 0 give +-45 degrees
%     on 71% of the pixels whatever the true normal, with a median error of
%     18.4 degrees; S 1 moves them to 0 and 90 degrees (median error 21.4).
%     On a hard diagonal step ties decide: every pair across the edge is at
%     distance 1 and the lowest window positions win, so a step whose normal
%     is -45 degrees gives 0 and 90 degrees only. Use it to tell horizontal,
%     vertical and diagonal pairs apart, or to see which pixels the magnitude
%     came from; for an edge orientation, take derivatives of a smoothed
%     image (or of MAGNITUDE) instead.
%
%   Dark pixels
%     The angle does not shrink with brightness, so near-black noise is
%     strong: d ([2 1 1], [1 2 1]) is 0.3749, against 0.5882 for a grey step
%     50 -> 200, and noise of 0..3 on black has a median magnitude of 0.842
%     (0.024 for the same noise on grey 100). The angle is left out when the
%     dot product is exactly 0, so d ([255 0 0], [0 255 0]) is 0.8165 while
%     d ([255 1 0], [0 255 0]) is 0.9995. On the example image the 83
%     windows whose every value is at most 10 have a median magnitude of
%     0.258, three times the image's 0.082. To keep dark windows out, zero
%     those in which nothing rises above the image's noise floor, or denoise
%     the image first. A fixed threshold does not carry over: on a deep-sky
%     image (data/hubble_deep_field.jpg of the sources, sky background 9 to
%     32), "no value above 10" zeroes no window. Measure the floor in the
%     image (where most of it is background; else in a background patch):
%       brightest = max (img, [], 3);
%       background = median (brightest(:));
%       noise = 1.4826 * median (abs (brightest(:) - background));
%       above = conv2 (double (brightest > background + 3 * noise), ones (mask), 'same') > 0;
%       magnitude(~above) = 0;
%     On the deep field (MASK 5, S 1) that zeroes 66.8% of the windows, the
%     sky, and none around its 1% brightest pixels.
%
%   Long calls
%     The time per pixel grows about as MASK^2: each pair of pixels that
%     some window holds is measured once per image, 2*MASK*(MASK-1) pairs
%     per pixel. With 3 channels and S 0 that is about 20 ns * MASK^2 per
%     pixel on one 2.6 GHz core (a 12-megapixel image: 2.7 s at MASK 3,
%     5.2 s at MASK 5); S 1 to 3 take 1.5 to 3 times as long on random
%     values and up to 3.3 times on photos. docs/performance.md
%     gives the measured table. Time a small crop and scale by the pixel
%     count and the square of the mask. A single call cannot be
%     interrupted: the MEX interface gives it no way to see Ctrl-C, and it
%     runs until it is done. For long work
%     use VECSPAN_TILED, which calls VECSPAN band by band, on several
%     processes if you like, and gives the same bits.
%
%   Refusals (Octave puts "vecspan: " in front of each message)
%     no input                           At least one input argument required.
%     more than two outputs              Too many output arguments.
%     IMAGE not double                   Input image should be double.
%     MASK not a real double scalar      Input mask must be a scalar.
%     MASK NaN, infinite, even, < 1 or > 46339 after truncation
%                                        Input mask must be an odd integer from 1 to 46339.
%     S not a real double scalar         Input s must be a scalar.
%     S NaN                              Input s must not be NaN.
%     IMAGE with more than 3 dimensions  Input image can not have more than 3 dimensions!
%     IMAGE sparse                       Input image must be full, not sparse.
%     IMAGE dimension above 2147483647   Input image dimension D is N, more than 2147483647.
%     IMAGE with more than 2147483647 elements
%                                        Input image can not have more than 2147483647 elements.
%     scratch beyond available memory    Not enough memory for mask M: it needs B bytes of scratch.
%     scratch and outputs beyond it      Not enough memory for the outputs: they need B bytes
%                                        besides B bytes of scratch.
%   The first failing test, in this order, reports; nothing is returned then.
%
%   Example
%     rgb = zeros (5, 5, 3);
%     rgb(:, 3:5, :) = 255;          % black columns 1-2, white columns 3-5
%     [m, d] = vecspan (rgb)
%     % m(2:4, 2:3) is 1 (black against white) and m(2:4, 4) is 0 (all
%     % white); d is 0 (a horizontal pair) across the edge and pi/2 where the
%     % window is uniform; rows 1 and 5 and columns 1 and 5 are the zero
%     % border.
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

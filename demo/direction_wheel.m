function view = direction_wheel(direction, level, has_pair)
% DIRECTION_WHEEL  Directions of vecspan as colours, for the demo's pictures.
%   VIEW = DIRECTION_WHEEL(DIRECTION, LEVEL, HAS_PAIR) gives a uint8 RGB
%   picture: the hue from DIRECTION (radians, in (-pi/2, pi/2]), the
%   brightness from LEVEL (0..1); pixels where HAS_PAIR is false are black.
%   A line and its reverse are one direction, so the wheel goes round once
%   over that half turn and its ends meet: red for a vertical pair, cyan for
%   a horizontal one.
  hue = (direction + pi / 2) / pi;
  hue(~has_pair | isnan(hue)) = 0;
  level(~has_pair) = 0;
  rgb = hsv2rgb(cat(3, hue, ones(size(hue)), level));
  view = uint8(round(255 * rgb));
end

% octave demo/value_figures.m MEX_DIR
%
% Prints the figures that docs/values.md ("Input values", "Dark pixels")
% and "help vecspan" quote (the dark ones also on
% data/hubble_deep_field.jpg, a deep-sky image), each measured with vecspan itself: the
% distance of two vectors is the magnitude of a 3 x 3 window holding one of
% them once and the other eight times.
1;  % a script, whose functions come first
function d = pair_distance(x, y)
  window = repmat(reshape(y, 1, 1, []), 3, 3);
  window(1, 1, :) = x;
  m = vecspan(window);
  d = m(2, 2);
end

function v = inner(m)
  v = m(2:end - 1, 2:end - 1);
  v = v(:);
end

args = argv();
try
  if numel(args) ~= 1
    error('usage: value_figures.m MEX_DIR');
  end
  addpath(args{1});
  top = fileparts(fileparts(mfilename('fullpath')));
  example = double(imread(fullfile(top, 'data', 'chelsea.png')));

  fprintf('grey step 50 -> 200, 0..255: %.4f\n', pair_distance([50 50 50], [200 200 200]));
  fprintf('grey step 50 -> 200, 0..1:   %.4f\n', pair_distance([50 50 50] / 255, [200 200 200] / 255));
  fprintf('black/white, 3 channels: %.4f; 1 channel: %.4f; 16 bit: %.4f\n', ...
          pair_distance([0 0 0], [255 255 255]), pair_distance(0, 255), ...
          pair_distance([0 0 0], [65535 65535 65535]));
  fprintf('example largest magnitude: 0..255 %.4f, 0..1 %.4f, minus 128 %.4f\n', ...
          max(max(vecspan(example))), max(max(vecspan(example / 255))), ...
          max(max(vecspan(example - 128))));
  fprintf('conversions exact: im2double*255 %d, uint16/257 %d\n', ...
          isequal(vecspan(im2double(uint8(example)) * 255), vecspan(example)), ...
          isequal(vecspan(double(uint16(example) * 257) / 257), vecspan(example)));
  twelve = uint16(round(example * 4095 / 255));  % the example as 12-bit data
  fprintf('12-bit data, example largest magnitude: divided by 257 %.4f, times 255/4095 %.4f\n', ...
          max(max(vecspan(double(twelve) / 257))), max(max(vecspan(double(twelve) * 255 / 4095))));
  grey = example(:, :, 2);
  one = vecspan(grey);
  three = vecspan(repmat(grey, [1 1 3]));
  inside = false(size(one));
  inside(2:end - 1, 2:end - 1) = true;
  fprintf('grey copied into three channels: %.1f%% of the pixels differ from sqrt(3) times one\n', ...
          100 * nnz(inside & abs(three - sqrt(3) * one) > 1e-9) / nnz(inside));

  % Two 2-channel vectors of norm 1e5 at 120 degrees, by the formula: the
  % engine never reports a distance of -1 or less, it counts as no pair.
  a = 1e5 * [1 0];
  b = 1e5 * [cos(2 * pi / 3) sin(2 * pi / 3)];
  angular = 1 - acos(dot(a, b) / (norm(a) * norm(b))) * 0.636619772367581;
  euclidean = 1 - norm(a - b) / 441.6729559300637;
  window = NaN(3, 3, 2);
  window(1, 1, :) = a;
  window(3, 3, :) = b;
  [m, d] = vecspan(window);
  fprintf('norm 1e5 at 120 degrees: distance %.1f; vecspan gives %g, direction %g\n', ...
          1 - angular * euclidean, m(2, 2), d(2, 2));

  fprintf('d([2 1 1], [1 2 1]) = %.4f\n', pair_distance([2 1 1], [1 2 1]));
  fprintf('d([255 0 0], [0 255 0]) = %.4f, d([255 1 0], [0 255 0]) = %.4f\n', ...
          pair_distance([255 0 0], [0 255 0]), pair_distance([255 1 0], [0 255 0]));
  rand('seed', 3);
  noise = floor(rand(50, 50, 3) * 4);
  fprintf('noise 0..3: median %.3f on black, %.3f on grey 100\n', ...
          median(inner(vecspan(noise))), median(inner(vecspan(noise + 100))));
  dark = conv2(double(max(example, [], 3) > 10), ones(3), 'same') == 0;
  dark([1 end], :) = false;
  dark(:, [1 end]) = false;
  magnitude = vecspan(example);
  brighter = vecspan(example + 10);
  fprintf('example: %d dark windows, median %.3f (image %.3f); plus 10: %.3f\n', nnz(dark), ...
          median(magnitude(dark)), median(inner(magnitude)), median(brighter(dark)));

  % A real dark image, mask 5, s 1: a fixed threshold and an added constant,
  % then the recipe of docs/values.md and the help, from the image's noise floor.
  img = double(imread(fullfile(top, 'data', 'hubble_deep_field.jpg')));
  mask = 5;
  s = 1;
  magnitude = vecspan(img, mask, s);
  computed = false(size(magnitude));
  computed(3:end - 2, 3:end - 2) = true;
  fixed = conv2(double(max(img, [], 3) > 10), ones(mask), 'same') == 0;
  brighter = vecspan(img + 40, mask, s);
  fprintf('deep field, mask 5, s 1: median %.3f; no value above 10: %.1f%% of the windows; plus 40: median %.3f\n', ...
          median(magnitude(computed)), 100 * nnz(fixed & computed) / nnz(computed), ...
          median(brighter(computed)));
  brightest = max(img, [], 3);
  background = median(brightest(:));
  noise = 1.4826 * median(abs(brightest(:) - background));
  above = conv2(double(brightest > background + 3 * noise), ones(mask), 'same') > 0;
  stars = computed & brightest >= prctile(brightest(:), 99);
  fprintf(['deep field noise floor: background %g, noise %.1f; zeroed %.1f%% of the windows and ' ...
           '%d of the %d of its 1%% brightest pixels, whose median magnitude stays %.3f\n'], ...
          background, noise, 100 * nnz(~above & computed) / nnz(computed), ...
          nnz(stars & ~above), nnz(stars), median(magnitude(stars & above)));
catch failure
  fprintf(stderr, 'value_figures: %s\n', failure.message);
  exit(1);
end

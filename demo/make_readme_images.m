% Second step of ./run-demo --readme-images:
%   octave demo/make_readme_images.m RESULTS_DIR IMAGES_DIR
%
% Takes the demo's results for the built-in example from RESULTS_DIR and
% writes the pictures of the README and docs/demo.md into IMAGES_DIR: the overview at
% half size (box filter, to keep the committed files small) and the mask 3,
% s 0 and mask 5, s 2 results at full size, where single pixels are visible.
args = argv();
try
  if numel(args) ~= 2
    error('usage: make_readme_images.m RESULTS_DIR IMAGES_DIR');
  end
  [results_dir, images_dir] = deal(args{:});
  if ~exist(images_dir, 'dir') && ~mkdir(images_dir)
    error('Cannot create %s.', images_dir);
  end
  overview = double(imread(fullfile(results_dir, 'chelsea-overview.png')));
  rows = 2 * floor(size(overview, 1) / 2);
  cols = 2 * floor(size(overview, 2) / 2);
  overview = overview(1:rows, 1:cols, :);
  half = (overview(1:2:end, 1:2:end, :) + overview(2:2:end, 1:2:end, :) + ...
          overview(1:2:end, 2:2:end, :) + overview(2:2:end, 2:2:end, :)) / 4;
  imwrite(uint8(round(half)), fullfile(images_dir, 'chelsea-overview.png'));
  for name = {'chelsea-mask3-s0-magnitude.png', 'chelsea-mask3-s0-direction.png', ...
              'chelsea-mask5-s2-magnitude.png', 'chelsea-mask5-s2-direction.png'}
    [ok, message] = copyfile(fullfile(results_dir, name{1}), fullfile(images_dir, name{1}));
    if ~ok
      error('Cannot copy %s: %s', name{1}, message);
    end
  end
catch failure
  fprintf(stderr, 'run-demo: %s\n', failure.message);
  exit(1);
end

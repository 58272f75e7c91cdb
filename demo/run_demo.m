% Entry of ./run-demo: octave demo/run_demo.m MEX_DIR OUT_DIR IMAGE [MASK [S]]
%
% Runs vecspan_demo with the vecspan.mex found in MEX_DIR (and vecspan_tiled
% from matlab/, behind it on the path, so that its help-only vecspan.m does
% not come first). Without MASK it runs the demo's three settings; with MASK
% (and S, default 0) that one.
% A failure is printed as one line on stderr and ends Octave with status 1.
args = argv();
try
  if numel(args) < 3 || numel(args) > 5
    error('usage: run_demo.m MEX_DIR OUT_DIR IMAGE [MASK [S]]');
  end
  warning('off', 'backtrace');  % a warning of the demo is about the image, not the code
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(fileparts(here), 'matlab'), '-end');
  addpath(args{1});
  addpath(here);
  runs = [];
  if numel(args) >= 4
    settings = [args(4:end); {'0'}];
    names = {'mask', 's'};
    runs = zeros(1, 2);
    for k = 1:2
      runs(k) = str2double(settings{k});
      if isnan(runs(k)) && ~strcmpi(strtrim(settings{k}), 'nan')
        error('%s must be a number, not ''%s''.', names{k}, settings{k});
      end
    end
  end
  vecspan_demo(args{3}, args{2}, runs);
catch failure
  fprintf(stderr, 'run-demo: %s\n', failure.message);
  exit(1);
end

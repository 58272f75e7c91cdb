% Entry of ./run-demo: octave demo/run_demo.m MEX_DIR OUT_DIR IMAGE [MASK [S]]
%
% Runs vecspan_demo with the vecspan.mex found in MEX_DIR. Without MASK it
% runs the demo's three settings; with MASK (and S, default 0) that one.
% A failure is printed as one line on stderr and ends Octave with status 1.
args = argv();
try
  if numel(args) < 3 || numel(args) > 5
    error('usage: run_demo.m MEX_DIR OUT_DIR IMAGE [MASK [S]]');
  end
  addpath(args{1});
  addpath(fileparts(mfilename('fullpath')));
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

function check_matlab_plan()
% What matlab/build_vecspan.m would pass to MATLAB's mex, for each kind of
% compiler mex can select, checked without MATLAB: per file the array
% interface flag and VECSPAN_ARRAY_API, the macro that leaves out the
% gateway's mexfilerequiredapiversion (mex links its own), the flag that
% keeps multiplications and additions apart, the static runtime for MinGW
% only, the output, and sources that exist. Any failure ends in error().
  % manufacturer, on Windows, floating-point flag, static runtime flags
  compilers = {'Microsoft', true,  '/fp:precise',       false;   % Visual C++
               'GNU',       true,  '-ffp-contract=off', true;    % MinGW-w64
               'GNU',       false, '-ffp-contract=off', false;   % g++ on Linux
               'Apple',     false, '-ffp-contract=off', false};  % clang on a Mac
  files = {'vecspan32', '-compatibleArrayDims', '-DVECSPAN_ARRAY_API=700';
           'vecspan',   '-largeArrayDims',      '-DVECSPAN_ARRAY_API=730'};
  outdir = tempname();
  for c = 1:size(compilers, 1)
    [manufacturer, windows, fp_flag, static_runtime] = compilers{c, :};
    plan = build_vecspan('-plan', manufacturer, windows, outdir);
    if ~isequal({plan.name}, files(:, 1)')
      error('%s: plan for {%s}', manufacturer, strjoin({plan.name}, ', '));
    end
    for f = 1:numel(plan)
      args = plan(f).arguments;
      where = sprintf('%s (Windows %d), %s', manufacturer, windows, plan(f).name);
      expect(where, strcmp(args{1}, files{f, 2}), ['first argument ' files{f, 2}]);
      expect(where, has(args, files{f, 3}), files{f, 3});
      expect(where, has(args, '-DVECSPAN_MEX_SUPPLIES_API_VERSION'), ...
             '-DVECSPAN_MEX_SUPPLIES_API_VERSION');
      expect(where, any(cellfun(@(a) ~isempty(strfind(a, fp_flag)), args)), fp_flag);
      expect(where, ~any(cellfun(@(a) ~isempty(regexp(a, '-ffast-math|-Ofast|fp-contract=(on|fast)|/fp:fast', ...
                                                      'once')), args)), 'no fast math');
      statics = cellfun(@(a) ~isempty(strfind(a, '-static-libgcc -static-libstdc++')), args);
      expect(where, any(statics) == static_runtime, ...
             sprintf('static runtime flags %s', mat2str(static_runtime)));
      at = find(strcmp(args, '-outdir'));
      expect(where, numel(at) == 1 && strcmp(args{at + 1}, outdir), '-outdir OUTDIR');
      at = find(strcmp(args, '-output'));
      expect(where, numel(at) == 1 && strcmp(args{at + 1}, plan(f).name), '-output NAME');
      sources = args(~cellfun(@isempty, regexp(args, '\.cpp$', 'once')));
      expect(where, any(~cellfun(@isempty, regexp(sources, 'mex_gateway\.cpp$', 'once'))), ...
             'the gateway among the sources');
      expect(where, numel(sources) >= 2 && all(cellfun(@(s) exist(s, 'file') == 2, sources)), ...
             'the gateway and engine sources, all existing');
      includes = args(strncmp(args, '-I', 2));
      expect(where, numel(includes) == 2 && all(cellfun(@(i) exist(i(3:end), 'dir') == 7, includes)), ...
             'the engine and gateway folders as include paths');
    end
  end
  printf('build_vecspan: the MATLAB plan holds for %d compilers\n', size(compilers, 1));
end

function found = has(args, text)
  found = any(strcmp(args, text));
end

function expect(where, condition, what)
  if ~condition
    error('%s: expected %s', where, what);
  end
end

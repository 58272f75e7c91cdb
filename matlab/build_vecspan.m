function varargout = build_vecspan(outdir, varargin)
%BUILD_VECSPAN Compile vecspan and vecspan32 from source with mex.
%   BUILD_VECSPAN compiles both MEX files into the folder that holds this
%   script (next to vecspan.m and vecspan32.m).
%   BUILD_VECSPAN(OUTDIR) puts them into OUTDIR instead (created if needed)
%   and copies there, beside each MEX file that was built, its help file
%   (vecspan.m, vecspan32.m) with the private folder of the help files and
%   of vecspan_tiled.m, and, with vecspan, vecspan_tiled.m, so that OUTDIR is
%   all that needs to be on the path. A file that failed gets no help file,
%   which would otherwise stand in for it.
%   BUILT = BUILD_VECSPAN(...) returns the full names of the files built.
%   [BUILT, FAILED] = BUILD_VECSPAN(...) also returns one entry per file that
%   could not be built, each naming the file and holding the compiler's own
%   messages. With fewer than two outputs a failure raises an error, after
%   both files have been tried.
%
%   The sources (engine/ and gateway/) are found beside this script, as in
%   the MATLAB release bundle, or one folder up, as in the source tree.
%
%   In MATLAB it uses MATLAB's mex and the C++ compiler chosen with
%   "mex -setup C++" (a C++17 compiler: MinGW-w64 or Visual Studio 2017 or
%   later on Windows, g++ on Linux):
%     vecspan32   -compatibleArrayDims -DVECSPAN_ARRAY_API=700 (32-bit dimensions)
%     vecspan     -largeArrayDims      -DVECSPAN_ARRAY_API=730 (large arrays)
%   both with -DVECSPAN_MEX_SUPPLIES_API_VERSION: mex links its own
%   mexfilerequiredapiversion into every MEX file, so the gateway leaves out
%   its own. Results are bit-exact only without contraction of
%   multiplications and additions into fused multiply-adds: the script adds
%   -ffp-contract=off for gcc, MinGW and clang, and /fp:precise for Visual
%   C++. With MinGW it also links libgcc and libstdc++ statically, so that
%   the .mexw64 files need no extra runtime DLLs.
%
%   PLAN = BUILD_VECSPAN('-plan', MANUFACTURER, WINDOWS) builds nothing and
%   returns what the MATLAB branch would pass to mex with a compiler of that
%   MANUFACTURER (as mex.getCompilerConfigurations gives it: 'Microsoft',
%   'GNU' for gcc and MinGW, ...) on Windows (WINDOWS true) or elsewhere: a
%   struct array with one element per file, fields NAME and ARGUMENTS (the
%   cell array of mex arguments). BUILD_VECSPAN('-plan', ..., OUTDIR) plans
%   for that output folder.
%
%   In GNU Octave, Octave's mkoctfile program builds both files with
%   -DVECSPAN_OCTAVE against Octave's own mex.h, as vecspan.mex and
%   vecspan32.mex; also private/image_bytes.mex, through which
%   vecspan_tiled sends images of 8-bit values as bytes, and on Linux
%   private/fork_results.mex, through which its forked workers return
%   their results.
%
%   Example:
%     build_vecspan
%     magnitude = vecspan(rand(64, 64, 3) * 255, 5, 1);
%
%   See also VECSPAN, VECSPAN32, VECSPAN_TILED, MEX.

  here = fileparts(mfilename('fullpath'));
  if nargin >= 1 && ischar(outdir) && strcmp(outdir, '-plan')
    if numel(varargin) < 2
      error('build_vecspan: -plan needs the compiler''s manufacturer and whether on Windows');
    end
    plan_outdir = here;
    if numel(varargin) >= 3
      plan_outdir = varargin{3};
    end
    varargout{1} = matlab_plan(here, plan_outdir, varargin{1}, varargin{2});
    return
  end
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~exist(outdir, 'dir') && ~mkdir(outdir)
    error('build_vecspan: cannot create the output folder %s', outdir);
  end
  outdir = absolute_folder(outdir);

  [sources, includes, root] = source_files(here);
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if ~in_octave
    config = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(config)
      error('build_vecspan: no C++ compiler is selected for mex: run "mex -setup C++"');
    end
    plan = matlab_plan(here, outdir, config.Manufacturer, ispc);
  end

  targets = build_targets();
  copy_help = ~strcmp(outdir, absolute_folder(here));
  built = {};
  failed = {};
  for t = 1:size(targets, 1)
    name = targets{t, 1};
    try
      target = fullfile(outdir, [name '.' mexext]);
      if in_octave
        build_octave(target, targets{t, 3}, includes, sources, root);
      else
        mex(plan(t).arguments{:});
      end
      if ~exist(target, 'file')
        error('mex reported success but %s does not exist', target);
      end
      built{end + 1} = target; %#ok<AGROW>
      fprintf('build_vecspan: built %s\n', target);
    catch problem
      failed{end + 1} = sprintf('%s: %s', name, problem.message); %#ok<AGROW>
      fprintf('build_vecspan: FAILED %s: %s\n', name, problem.message);
      continue
    end
    if copy_help
      for help_file = targets{t, 4}
        copy_beside(fullfile(here, help_file{1}), fullfile(outdir, help_file{1}));
      end
    end
  end

  attempted = size(targets, 1);
  % vecspan_tiled's own helpers, into the private folder beside
  % vecspan_tiled.m: image_bytes (bands as bytes for parcellfun and the
  % cluster, which only Octave has) and, on Linux, as forking is,
  % fork_results (the forked workers' results).
  helpers = {};
  if in_octave
    helpers = {'image_bytes'};
    if isunix() && ~ismac()
      helpers{end + 1} = 'fork_results';
    end
  end
  for name = helpers
    attempted = attempted + 1;
    target = fullfile(outdir, 'private', [name{1} '.' mexext]);
    try
      if ~exist(fileparts(target), 'dir')
        mkdir(fileparts(target));
      end
      build_octave(target, '', includes, {fullfile(root, 'gateway', [name{1} '.cpp'])}, root);
      built{end + 1} = target; %#ok<AGROW>
      fprintf('build_vecspan: built %s\n', target);
    catch problem
      failed{end + 1} = sprintf('%s: %s', name{1}, problem.message); %#ok<AGROW>
      fprintf('build_vecspan: FAILED %s: %s\n', name{1}, problem.message);
    end
  end

  if ~isempty(failed) && nargout < 2
    error('build_vecspan: %d of %d files failed:\n  %s', numel(failed), attempted, ...
          strjoin(failed, sprintf('\n  ')));
  end
  % Nothing for "ans" when called as a command.
  if nargout > 0
    varargout{1} = built;
  end
  if nargout > 1
    varargout{2} = failed;
  end
end

function targets = build_targets()
  % name, MATLAB array interface flag, VECSPAN_ARRAY_API, what goes beside it
  targets = {'vecspan32', '-compatibleArrayDims', '700', {'vecspan32.m', 'private'};
             'vecspan',   '-largeArrayDims',      '730', {'vecspan.m', 'vecspan_tiled.m', 'private'}};
end

function [sources, includes, root] = source_files(here)
  % Beside this script in the release bundle, one folder up in the sources.
  root = here;
  if ~exist(fullfile(root, 'gateway', 'mex_gateway.cpp'), 'file')
    root = fileparts(here);
  end
  engine_files = dir(fullfile(root, 'engine', '*.cpp'));
  sources = [{fullfile(root, 'gateway', 'mex_gateway.cpp')}, ...
             cellfun(@(name) fullfile(root, 'engine', name), {engine_files.name}, ...
                     'UniformOutput', false)];
  includes = {['-I' fullfile(root, 'engine')], ['-I' fullfile(root, 'gateway')]};
end

function plan = matlab_plan(here, outdir, manufacturer, windows)
  % The arguments of MATLAB's mex for each file, from the compiler's
  % manufacturer and the platform alone, so that they can be checked where
  % there is no MATLAB.
  [sources, includes] = source_files(here);
  if strcmpi(manufacturer, 'Microsoft')
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    % gcc, MinGW-w64 and clang: C++17, no fused multiply-add.
    flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
    if windows
      flags{end + 1} = 'LDFLAGS=$LDFLAGS -static-libgcc -static-libstdc++';
    end
  end
  targets = build_targets();
  plan = struct('name', targets(:, 1)', 'arguments', []);
  for t = 1:size(targets, 1)
    plan(t).arguments = [{targets{t, 2}, ['-DVECSPAN_ARRAY_API=' targets{t, 3}], ...
                          '-DVECSPAN_MEX_SUPPLIES_API_VERSION'}, includes, flags, ...
                         {'-outdir', outdir, '-output', targets{t, 1}}, sources];
  end
end

function build_octave(target, api, includes, sources, root)
  % mkoctfile takes its compiler flags from the environment; restore them
  % afterwards, whatever happens.
  old = getenv('CXXFLAGS');
  restore = onCleanup(@() setenv('CXXFLAGS', old));
  setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -ffp-contract=off -fno-fast-math']);
  % Octave's mex and mkoctfile functions let the compiler's errors go to the
  % process's stderr, which the Octave GUI does not show, and report only
  % "building exited with failure status". Run the mkoctfile program itself
  % and keep everything it says, to report it with the failure.
  program = fullfile(feval('__octave_config_info__', 'bindir'), 'mkoctfile');
  % API: the array interface of vecspan's gateway; '' for the helper.
  parts = [{'--mex', '-DVECSPAN_OCTAVE'}, includes, {'-o', target}, sources];
  if ~isempty(api)
    parts = [parts(1:2), {['-DVECSPAN_ARRAY_API=' api]}, parts(3:end)];
  end
  if isunix() && ~ismac()
    % Only the two entry points leave the module, by the version script of
    % the package's build: the engine's functions stay inside, so that
    % vecspan and vecspan32 in one Octave process cannot bind to each other's.
    parts{end + 1} = ['-Wl,--version-script=' fullfile(root, 'gateway', 'mex_exports.map')];
  end
  command = sprintf('"%s"', program);
  for a = parts
    command = [command sprintf(' "%s"', a{1})]; %#ok<AGROW>
  end
  [status, output] = system([command ' 2>&1']);
  if status ~= 0
    error('%s', strtrim(output));
  end
  fprintf('%s', output);  % the compiler's warnings, if any
end

function copy_beside(source, destination)
  % A file, or the files of a folder (the private helpers) where it exists;
  % MATLAB's and Octave's copyfile treat a folder differently.
  if exist(source, 'dir')
    entries = dir(source);
    entries = entries(~[entries.isdir]);
    if isempty(entries)
      return
    end
    if ~exist(destination, 'dir')
      mkdir(destination);
    end
    for e = 1:numel(entries)
      copyfile(fullfile(source, entries(e).name), destination);
    end
  elseif exist(source, 'file')
    copyfile(source, destination);
  end
end

function folder = absolute_folder(folder)
  % The folder as an absolute path, without a trailing separator.
  here = pwd;
  back = onCleanup(@() cd(here));
  cd(folder);
  folder = pwd;
end

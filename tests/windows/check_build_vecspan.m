function check_build_vecspan(outdir)
% Builds both MEX files with matlab/build_vecspan.m into a fresh OUTDIR, as a
% user would (a command without a semicolon, which must print no "ans"), and
% checks that the two load and compute: a black/white edge gives the
% distance of 0 and 255 in one channel (the angle does not count, their dot
% product being 0) on the pair that shares a window column, and vecspan32
% equals vecspan bit for bit. Then builds from a copy of the sources in which
% vecspan32 cannot compile: the failure must carry the compiler's own
% message, and its help file must stay out of the folder. Any failure ends in
% error(), which makes "octave --eval" exit non-zero.
  confirm_recursive_rmdir(false);
  if exist(outdir, 'dir')
    rmdir(outdir, 's');
  end
  printed = evalc(sprintf('build_vecspan(''%s'')', outdir));
  if ~isempty(regexp(printed, '(^|\n)\s*ans\s*=', 'once'))
    error('build_vecspan without a semicolon printed ans:\n%s', printed);
  end
  expected_files = {['vecspan32.' mexext], ['vecspan.' mexext], 'vecspan.m', 'vecspan32.m', ...
                    'vecspan_tiled.m'};
  expect_folder(outdir, expected_files, {});
  expect_private_copy(outdir);
  expect_two_exports(outdir);
  for helper = tiled_helpers()
    if ~exist(fullfile(outdir, 'private', [helper{1} '.' mexext]), 'file')
      error('private/%s.%s, a helper of vecspan_tiled, is missing from %s', helper{1}, mexext, outdir);
    end
  end

  addpath(outdir);
  max_vector_distance = hex2num('407B9AC46D6FF45E');
  edge_distance = 1 - (1 - 255 / max_vector_distance);
  image = [0 0 0; 0 0 0; 255 255 255];
  for name = {'vecspan32', 'vecspan'}
    f = str2func(name{1});
    [magnitude, direction] = f(image);
    want_magnitude = zeros(3);
    want_magnitude(2, 2) = edge_distance;
    want_direction = zeros(3);
    want_direction(2, 2) = pi / 2;
    if ~isequal(typecast(magnitude(:), 'uint64'), typecast(want_magnitude(:), 'uint64')) || ...
       ~isequal(direction, want_direction)
      error('%s on a black/white edge: magnitude %s, direction %s', name{1}, ...
            mat2str(magnitude, 17), mat2str(direction, 17));
    end
  end

  rand('seed', 7);
  colour = round(rand(9, 8, 3) * 255);
  [m32, d32] = vecspan32(colour, 5, 1);
  [m, d] = vecspan(colour, 5, 1);
  if ~isequal(typecast([m32(:); d32(:)], 'uint64'), typecast([m(:); d(:)], 'uint64'))
    error('vecspan32 and vecspan differ on a colour image');
  end
  if forks_here()
    % vecspan_tiled's forked workers, through the helper just built.
    mt = vecspan_tiled(colour, 5, 1, 'Parallel', 'fork', 'Workers', 2, 'BandHeight', 4);
    if ~isequal(typecast(mt(:), 'uint64'), typecast(m(:), 'uint64'))
      error('vecspan_tiled on forked workers differs from vecspan');
    end
  end
  printf('build_vecspan: both files built into %s, load and compute\n', outdir);
  rmpath(outdir);
  check_failed_build([outdir '-broken']);
end

function check_failed_build(work)
  % A copy of the sources whose gateway stops the 32-bit build.
  if exist(work, 'dir')
    rmdir(work, 's');
  end
  source = fileparts(fileparts(which('build_vecspan')));
  mkdir(fullfile(work, 'tree'));
  for folder = {'matlab', 'engine', 'gateway'}
    copyfile(fullfile(source, folder{1}), fullfile(work, 'tree', folder{1}));
  end
  gateway = fullfile(work, 'tree', 'gateway', 'mex_gateway.cpp');
  fid = fopen(gateway, 'a');
  fprintf(fid, '\n#if VECSPAN_ARRAY_API == 700\n#error "vecspan32 broken on purpose"\n#endif\n');
  fclose(fid);
  addpath(fullfile(work, 'tree', 'matlab'));
  restore = onCleanup(@() rmpath(fullfile(work, 'tree', 'matlab')));
  out = fullfile(work, 'out');
  [built, failed] = build_vecspan(out);
  expected = {fullfile(out, ['vecspan.' mexext])};
  for helper = tiled_helpers()
    expected{end + 1} = fullfile(out, 'private', [helper{1} '.' mexext]); %#ok<AGROW>
  end
  if ~isequal(built, expected)
    error('the broken build returned built {%s}', strjoin(built, ', '));
  end
  if numel(failed) ~= 1 || ~strncmp(failed{1}, 'vecspan32: ', 11) || ...
     isempty(strfind(failed{1}, 'vecspan32 broken on purpose'))
    error('the broken build did not report the compiler''s message: {%s}', strjoin(failed, ' | '));
  end
  expect_folder(out, {['vecspan.' mexext], 'vecspan.m', 'vecspan_tiled.m'}, ...
                {['vecspan32.' mexext], 'vecspan32.m'});
  printf('build_vecspan: a failed build reports the compiler and leaves no help file behind\n');
end

function expect_private_copy(outdir)
  % vecspan_tiled's private helpers, where the sources have them, go with it.
  source = fullfile(fileparts(which('build_vecspan')), 'private');
  if ~exist(source, 'dir')
    return
  end
  listing = @(folder) sort({dir(fullfile(folder, '*.m')).name});
  if ~isequal(listing(source), listing(fullfile(outdir, 'private')))
    error('%s/private does not hold the files of %s', outdir, source);
  end
end

function expect_folder(folder, present, absent)
  for name = present
    if ~exist(fullfile(folder, name{1}), 'file')
      error('%s is missing from %s', name{1}, folder);
    end
  end
  for name = absent
    if exist(fullfile(folder, name{1}), 'file')
      error('%s should not be in %s', name{1}, folder);
    end
  end
end

function expect_two_exports(outdir)
  % Only mexFunction and mexfilerequiredapiversion leave each module.
  if ~isunix() || ismac()
    return
  end
  for name = {'vecspan32', 'vecspan'}
    module = fullfile(outdir, [name{1} '.' mexext]);
    [status, listed] = system(sprintf('nm -D --defined-only "%s" | awk ''{ print $NF }''', module));
    exported = sort(strsplit(strtrim(listed), "\n"));
    if status ~= 0 || ~isequal(exported, {'mexFunction', 'mexfilerequiredapiversion'})
      error('%s exports %s, not only mexFunction and mexfilerequiredapiversion', module, ...
            strjoin(exported, ' '));
    end
  end
end

function names = tiled_helpers()
  % What build_vecspan builds for vecspan_tiled's private folder here.
  names = {};
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    names = {'image_bytes'};
  end
  if forks_here()
    names{end + 1} = 'fork_results';
  end
end

function tf = forks_here()
  % Octave on Linux, where build_vecspan also builds the forked workers'
  % helper.
  tf = exist('OCTAVE_VERSION', 'builtin') ~= 0 && isunix() && ~ismac();
end

function check_build_vecspan(outdir)
% Builds both MEX files with matlab/build_vecspan.m into a fresh OUTDIR, as a
% user would, and checks that the two load and compute: a black/white edge
% gives the distance of 0 and 255 in one channel (the angle does not count,
% their dot product being 0) on the pair that shares a window column, and
% vecspan32 equals vecspan bit for bit. Any failure ends in error(), which
% makes "octave --eval" exit non-zero.
  confirm_recursive_rmdir(false);
  if exist(outdir, 'dir')
    rmdir(outdir, 's');
  end
  [built, failed] = build_vecspan(outdir);
  if ~isempty(failed)
    error('build_vecspan failed:\n  %s', strjoin(failed, sprintf('\n  ')));
  end
  expected_files = {fullfile(outdir, ['vecspan32.' mexext]), fullfile(outdir, ['vecspan.' mexext])};
  if ~isequal(sort(built), sort(expected_files))
    error('build_vecspan returned {%s}, expected {%s}', strjoin(built, ', '), ...
          strjoin(expected_files, ', '));
  end
  for help_file = {'vecspan.m', 'vecspan32.m'}
    if ~exist(fullfile(outdir, help_file{1}), 'file')
      error('%s was not copied into %s', help_file{1}, outdir);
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
  printf('build_vecspan: both files built into %s, load and compute\n', outdir);
end

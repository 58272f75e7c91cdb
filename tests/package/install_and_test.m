% octave install_and_test.m TARBALL WORKDIR VERSION EXPORTS_CHECK
%
% Installs the vecspan package from TARBALL into a prefix inside WORKDIR
% (package lists there too, so nothing reaches the user's or the system's
% package folders), loads it, checks with the program EXPORTS_CHECK
% (exported_symbols.sh) that the MEX files it built export only their entry
% points, runs the tests of the installed help files and uninstalls it again.
% The installed package must report VERSION. Exits with status 1 on the first problem.
args = argv();
try
  if numel(args) ~= 4
    error('usage: install_and_test.m TARBALL WORKDIR VERSION EXPORTS_CHECK');
  end
  [tarball, work, expected, exports_check] = deal(args{:});
  if exist(work, 'dir')
    confirm_recursive_rmdir(false);
    rmdir(work, 's');
  end
  mkdir(work);
  prefix = fullfile(work, 'packages');
  pkg('prefix', prefix, prefix);
  pkg('local_list', fullfile(work, 'local_list'));
  pkg('global_list', fullfile(work, 'global_list'));
  % -local also when run as root, where pkg would install globally.
  pkg('install', '-local', tarball);

  installed = pkg('list', 'vecspan');
  if numel(installed) ~= 1
    error('pkg list shows %d vecspan packages after the install', numel(installed));
  end
  if ~strcmp(installed{1}.version, expected)
    error('installed version %s, expected %s', installed{1}.version, expected);
  end
  pkg('load', 'vecspan');

  names = {'vecspan', 'vecspan32'};
  if exist(fullfile(installed{1}.dir, 'vecspan_tiled.m'), 'file')
    names{end + 1} = 'vecspan_tiled';
  end
  for name = {'vecspan', 'vecspan32'}
    % The compiled function must win over its help file of the same name.
    found = which(name{1});
    if ~strncmp(found, prefix, numel(prefix)) || ~strcmp(found(end - 3:end), '.mex')
      error('%s resolves to %s, not to the installed .mex', name{1}, found);
    end
    [status, output] = system(sprintf('"%s" "%s" 2>&1', exports_check, found));
    printf('%s', output);
    if status ~= 0
      error('the installed %s exports more than its entry points', name{1});
    end
  end
  for name = names
    [passed, total] = test(name{1}, 'quiet', stdout);
    printf('%s: %d of %d tests passed\n', name{1}, passed, total);
    if total == 0 || passed ~= total
      error('%s: %d of %d tests passed', name{1}, passed, total);
    end
  end

  % The moved help files must not keep anything behind.
  pkg('unload', 'vecspan');
  pkg('uninstall', '-local', 'vecspan');
  if ~isempty(pkg('list', 'vecspan')) || exist(installed{1}.dir, 'dir')
    error('pkg uninstall left vecspan behind in %s', installed{1}.dir);
  end
catch failure
  fprintf(stderr, 'package test: %s\n', failure.message);
  exit(1);
end

function mex_not_called (help_file)
% MEX_NOT_CALLED (HELP_FILE) ends a call that reached the help file
% HELP_FILE (its mfilename ('fullpath')), vecspan.m or vecspan32.m, instead
% of the MEX file of the same name, with what to do about it: build the MEX
% file, or put the folder that holds it first.
  [here, name] = fileparts (help_file);
  mex_file = [name '.' mexext()];
  elsewhere = {};
  for folder = strsplit (path (), pathsep ())
    if ~strcmp (folder{1}, here) && exist (fullfile (folder{1}, mex_file), 'file')
      elsewhere{end + 1} = folder{1}; %#ok<AGROW>
    end
  end
  if isempty (elsewhere)
    % build_vecspan.m sits beside the help file in the sources and in the MATLAB
    % release bundle, not in an installed Octave package.
    builder = 'matlab/build_vecspan.m of the vecspan sources';
    if exist (fullfile (here, 'build_vecspan.m'), 'file')
      builder = ['build_vecspan.m in ' here];
    end
    error ('vecspan:notBuilt', ['%s: %s is not built; %s holds only the help and the tests.\n' ...
           'Build it with build_vecspan (%s), ' ...
           'or in GNU Octave install the package (pkg install vecspan-<version>.tar.gz, ' ...
           'then pkg load vecspan).'], name, mex_file, fullfile (here, [name '.m']), builder);
  end
  % The current folder comes before every folder of the path, and addpath
  % cannot put one before it: there only changing folder helps. An
  % installed Octave package keeps its MEX files in a folder of the
  % package's own making, which pkg load puts on the path: the advice names
  % what the user did, not that folder.
  package = package_name (elsewhere{1});
  if isempty (package)
    advice = sprintf ('Put its folder first: addpath (''%s'')', elsewhere{1});
    away = sprintf ('cd (''%s'')', elsewhere{1});
  else
    advice = sprintf (['Load the package %s again, which puts its folders first: ' ...
                       'pkg unload %s; pkg load %s'], package, package, package);
    away = 'cd (''~'')';
  end
  if strcmp (canonical_folder (pwd ()), canonical_folder (here))
    advice = sprintf (['%s is the current folder, which comes before the whole path ' ...
                       '(addpath cannot put a folder before it): change to another ' ...
                       'folder, e.g. %s'], here, away);
  end
  error ('vecspan:shadowed', '%s: %s comes before %s on the path, so the MEX file is not called. %s', ...
         name, fullfile (here, [name '.m']), fullfile (elsewhere{1}, mex_file), advice);
end

function folder = canonical_folder (folder)
  [ok, attributes] = fileattrib (folder);
  if ok
    folder = attributes.Name;
  end
end

function name = package_name (folder)
% The name of the installed Octave package whose MEX folder FOLDER is (pkg
% installs them in PACKAGE-VERSION/HOST-API beside packinfo/), else ''.
  name = '';
  if exist ('OCTAVE_VERSION', 'builtin') == 0
    return
  end
  [parent, leaf] = fileparts (folder);
  arch = [__octave_config_info__('canonical_host_type') '-' __octave_config_info__('api_version')];
  description = fullfile (parent, 'packinfo', 'DESCRIPTION');
  if ~strcmp (leaf, arch) || ~exist (description, 'file')
    return
  end
  text = fileread (description);
  found = regexp (text, '(?m)^Name:\s*(\S+)', 'tokens', 'once');
  if ~isempty (found)
    name = found{1};
  end
end

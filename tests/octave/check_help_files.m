% check_help_files (SITUATION, HELP_DIR, MEX_DIR)
%
% The help files vecspan.m and vecspan32.m where no MEX file is called:
%   "alone"      only HELP_DIR (the two .m files and their private/, no MEX
%                file) on the path;
%   "help-first" HELP_DIR before MEX_DIR (which holds the MEX files);
%   "mex-first"  MEX_DIR before HELP_DIR;
%   "help-current"  MEX_DIR on the path and HELP_DIR the current folder,
%                which comes before the whole path;
%   "package-first", "package-current"  as "help-first" and "help-current",
%                with the MEX files in a copy laid out as pkg installs a
%                package (vecspan-VERSION/HOST-API/ beside packinfo/): the
%                advice must say what a user does (pkg load, another
%                folder), never name that internal folder.
% In the first two and the last a call must end in our message saying what
% to do (in the last: change folder, since addpath cannot help), not in
% Octave's "invalid use of script"; in the third the MEX files must win, and
% their tests pass. "help NAME" must work in all three. Ends Octave with
% exit status 1 on the first failure.
function check_help_files (situation, help_dir, mex_dir)
  try
    switch (situation)
      case "alone"
        addpath (help_dir);
      case "help-first"
        addpath (mex_dir);
        addpath (help_dir);
      case "mex-first"
        addpath (help_dir);
        addpath (mex_dir);
      case "help-current"
        addpath (mex_dir);
        cd (help_dir);
      case {"package-first", "package-current"}
        mex_dir = package_copy (mex_dir);
        addpath (mex_dir);
        if (strcmp (situation, "package-first"))
          addpath (help_dir);
        else
          cd (help_dir);
        end
      otherwise
        error ("unknown situation %s", situation);
    end
    for name = {"vecspan", "vecspan32"}
      check (situation, name{1}, help_dir, mex_dir);
    end
  catch err
    remove_copy (situation, mex_dir);
    printf ("FAIL (%s): %s\n", situation, err.message);
    exit (1);
  end
  remove_copy (situation, mex_dir);
  printf ("%s: both help files behave\n", situation);
end

function check (situation, name, help_dir, mex_dir)
  if (isempty (strfind (evalc (["help " name]), "Robust vector gradient")))
    error ("%s: help %s does not show the help text", situation, name);
  end
  fn = str2func (name);
  mex_file = [name "." mexext()];
  if (strcmp (situation, "mex-first"))
    if (exist (name) != 3)
      error ("%s resolves to %s, not to its MEX file", name, which (name));
    end
    assert (fn (ones (3)), zeros (3));
    [npass, ntotal] = test (name, "quiet", stdout);
    if (ntotal == 0 || npass != ntotal)
      error ("test %s: %d of %d blocks passed", name, npass, ntotal);
    end
    return;
  end
  if (exist (name) != 2)
    error ("%s resolves to %s, not to its help file", name, which (name));
  end
  if (strcmp (situation, "alone"))
    expected = {[name ": " mex_file " is not built"], "build_vecspan", "pkg install"};
    identifier = "vecspan:notBuilt";
  elseif (strcmp (situation, "help-current"))
    expected = {fullfile(help_dir, [name ".m"]), fullfile(mex_dir, mex_file), ...
                "is the current folder", ["cd ('" mex_dir "')"]};
    identifier = "vecspan:shadowed";
  elseif (strcmp (situation, "package-current"))
    expected = {fullfile(help_dir, [name ".m"]), fullfile(mex_dir, mex_file), ...
                "is the current folder", "cd ('~')"};
    identifier = "vecspan:shadowed";
  elseif (strcmp (situation, "package-first"))
    expected = {fullfile(help_dir, [name ".m"]), fullfile(mex_dir, mex_file), ...
                "pkg unload vecspan; pkg load vecspan"};
    identifier = "vecspan:shadowed";
  else
    expected = {fullfile(help_dir, [name ".m"]), fullfile(mex_dir, mex_file), ...
                ["addpath ('" mex_dir "')"]};
    identifier = "vecspan:shadowed";
  end
  for nout = 0:2
    try
      out = cell (1, nout);
      if (nout == 0)
        fn (ones (3));
      else
        [out{:}] = fn (ones (3));
      end
    catch err
      if (! strcmp (err.identifier, identifier))
        error ("%s with %d outputs: identifier %s, message: %s", name, nout, err.identifier,
               err.message);
      end
      for k = 1:numel (expected)
        if (isempty (strfind (err.message, expected{k})))
          error ("%s with %d outputs: the message lacks '%s': %s", name, nout, expected{k},
                 err.message);
        end
      end
      if (strncmp (situation, "package", 7))
        advice = err.message(strfind (err.message, "is not called.")(1):end);
        if (! isempty (strfind (advice, "-api-v")))
          error ("%s with %d outputs: the advice names the package's internal folder: %s",
                 name, nout, err.message);
        end
      end
      continue;
    end
    error ("%s with %d outputs was not refused", name, nout);
  end
end

function arch_dir = package_copy (mex_dir)
% The MEX files in a fresh folder laid out as an installed package.
  top = fullfile (tempname (), "vecspan-0.0.0");
  arch_dir = fullfile (top, [__octave_config_info__("canonical_host_type") "-" ...
                             __octave_config_info__("api_version")]);
  mkdir (arch_dir);
  mkdir (fullfile (top, "packinfo"));
  fid = fopen (fullfile (top, "packinfo", "DESCRIPTION"), "w");
  fputs (fid, "Name: vecspan\nVersion: 0.0.0\n");
  fclose (fid);
  for name = {"vecspan", "vecspan32"}
    copyfile (fullfile (mex_dir, [name{1} "." mexext()]), arch_dir);
  end
end

function remove_copy (situation, arch_dir)
  if (strncmp (situation, "package", 7) && ! isempty (strfind (arch_dir, "vecspan-0.0.0")))
    confirm_recursive_rmdir (false, "local");
    rmdir (fileparts (fileparts (arch_dir)), "s");
  end
end

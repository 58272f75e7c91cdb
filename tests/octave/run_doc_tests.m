% run_doc_tests (NAME)
%
% Runs the %!test, %!assert and %!error blocks of NAME.m against the MEX file
% NAME.mex that sits beside it, prints Octave's summary and ends Octave with
% exit status 1 unless every block passed.
function run_doc_tests (name)
  where = which (name);
  if (exist (name) != 3)
    printf ("%s resolves to '%s', not to a MEX file\n", name, where);
    exit (1);
  end
  printf ("%s: calls go to %s, help and tests come from %s\n",
          name, where, file_in_loadpath ([name ".m"]));
  [npass, ntotal, nxfail, nbug, nskip] = test (name, "quiet", stdout);
  printf ("%s: %d of %d blocks passed (%d expected failures, %d known bugs, %d skipped)\n",
          name, npass, ntotal, nxfail, nbug, nskip);
  exit (ntotal == 0 || npass != ntotal);
end

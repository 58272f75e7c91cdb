% run_tiled_tests ()
%
% Runs the test blocks of vecspan_tiled.m with vecspan resolving to the MEX
% file, prints Octave's summary and ends Octave with exit status 1 unless
% every block passed.
function run_tiled_tests ()
  if (exist ("vecspan") != 3)
    printf ("vecspan resolves to '%s', not to a MEX file\n", which ("vecspan"));
    exit (1);
  end
  printf ("vecspan_tiled: %s, calling %s\n", which ("vecspan_tiled"), which ("vecspan"));
  [npass, ntotal, nxfail, nbug, nskip] = test ("vecspan_tiled", "normal", stdout);
  printf ("vecspan_tiled: %d of %d blocks passed (%d expected failures, %d known bugs, %d skipped)\n",
          npass, ntotal, nxfail, nbug, nskip);
  exit (ntotal == 0 || npass != ntotal);
end

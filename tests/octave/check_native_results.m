% check_native_results (FILE)
%
% Reads the cases that write_native_cases wrote to FILE and demands that
% vecspan and vecspan32, called from Octave with one and with two outputs,
% return the engine's native results bit for bit (NaN included). Ends Octave
% with exit status 1 when any result differs, 0 otherwise.
function check_native_results (file)
  fid = fopen (file, "r", "ieee-le");
  if (fid < 0)
    error ("check_native_results: cannot open %s", file);
  end
  cleanup = onCleanup (@() fclose (fid));
  count = get_values (fid, 1);
  failures = 0;
  for n = 1:count
    head = get_values (fid, 5);
    [rows, cols, channels, mask, s] = deal (head(1), head(2), head(3), head(4), head(5));
    image = reshape (get_values (fid, rows * cols * channels), rows, cols, channels);
    magnitude = reshape (get_values (fid, rows * cols), rows, cols);
    direction = reshape (get_values (fid, rows * cols), rows, cols);
    label = sprintf ("case %d: %dx%dx%d, mask %d, s %d", n, rows, cols, channels, mask, s);
    for fn = {@vecspan, @vecspan32}
      name = func2str (fn{1});
      [m, d] = fn{1} (image, mask, s);
      m1 = fn{1} (image, mask, s);
      failures += report (label, [name " magnitude"], m, magnitude);
      failures += report (label, [name " direction"], d, direction);
      failures += report (label, [name " magnitude (one output)"], m1, magnitude);
    end
  end
  if (! isempty (fread (fid, 1)))
    error ("check_native_results: %s holds more than %d cases", file, count);
  end
  printf ("%d cases, %d results differ from the engine's\n", count, failures);
  exit (failures != 0);
end

function v = get_values (fid, n)
  [v, got] = fread (fid, n, "double");
  if (got != n)
    error ("check_native_results: file ends early");
  end
end

function bad = report (label, what, got, want)
  bad = ! (isequal (size (got), size (want))
           && isequal (typecast (got(:), "uint64"), typecast (want(:), "uint64")));
  if (bad)
    printf ("%s: %s differs", label, what);
    if (! isequal (size (got), size (want)))
      printf (" in size: %s, engine %s", mat2str (size (got)), mat2str (size (want)));
    else
      k = find (typecast (got(:), "uint64") != typecast (want(:), "uint64"), 1);
      printf (" first at element %d: %.17g, engine %.17g", k, got(k), want(k));
    end
    printf ("\n");
  end
end

% check_scratch_refusal (mask): run with less memory available than the
% scratch of mask on a mask x mask image (one computed pixel). vecspan must
% refuse the call with its "Not enough memory" message, and the session must
% go on and answer the next call.
function check_scratch_refusal (mask)
  refused = false;
  try
    vecspan (zeros (mask, mask), mask);
  catch err
    refused = true;
    message = err.message;
  end
  if (! refused)
    error ("check_scratch_refusal: mask %d was computed instead of refused", mask);
  end
  expected = sprintf ("vecspan: Not enough memory for mask %d: it needs ", mask);
  if (! strncmp (message, expected, numel (expected)))
    error ("check_scratch_refusal: refused with \"%s\", expected \"%s...\"", message, expected);
  end
  printf ("refused: %s\n", message);

  % Black around white: the centre's most distant pair is black against white.
  magnitude = vecspan ([0 0 0; 0 255 0; 0 0 0]);
  if (! isequal (size (magnitude), [3 3]) || ! (magnitude(2, 2) > 0.5))
    error ("check_scratch_refusal: the next call gave a wrong result");
  end
  printf ("the next call works\n");
end

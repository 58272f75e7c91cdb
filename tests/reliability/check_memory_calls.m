% check_memory_calls (setting): run by memory_limit.sh under the memory limit
% it names. The calls that need more than the room must be refused with
% vecspan's own message, those that fit must run, and the session must go on
% and answer the next call:
%
%   "300 MiB"            MemAvailable or a cgroup limit of 300 MiB. Scratch
%                        of 8.5e8 bytes is refused; outputs too, counted as
%                        Octave holds them (twice: it copies each as the call
%                        returns), so one 200 MB output is refused and one of
%                        72 MB, which is checked (2 x 72 MB is above 64 MiB),
%                        runs.
%   "32 MiB"             MemAvailable 32 MiB: a call that needs less than
%                        64 MiB in all is not checked and runs (2 x 20 MB of
%                        outputs); the 8.5e8 bytes of scratch are still refused.
%   "active file pages"  a 300 MiB cgroup mostly filled with file pages on the
%                        active list: mask 61 (1.1e8 bytes of scratch) fits
%                        in what the kernel reclaims and runs.
function check_memory_calls (setting)
  switch (setting)
    case "300 MiB"
      refused (@() vecspan (zeros (101, 101), 101), ...
               "vecspan: Not enough memory for mask 101: it needs ");
      refused (@() vecspan (zeros (5000, 5000, 0)), ...
               "vecspan: Not enough memory for the outputs: they need 4e+08 bytes besides ");
      runs (@() vecspan (zeros (3000, 3000, 0)), [3000 3000]);
    case "32 MiB"
      runs (@() vecspan (zeros (1600, 1600, 0)), [1600 1600]);
      refused (@() vecspan (zeros (101, 101), 101), ...
               "vecspan: Not enough memory for mask 101: it needs ");
    case "active file pages"
      runs (@() vecspan (zeros (61, 61), 61), [61 61]);
    otherwise
      error ("check_memory_calls: unknown setting \"%s\"", setting);
  end

  % Black around white: the centre's most distant pair is black against white.
  magnitude = vecspan ([0 0 0; 0 255 0; 0 0 0]);
  if (! isequal (size (magnitude), [3 3]) || ! (magnitude(2, 2) > 0.5))
    error ("check_memory_calls: the next call gave a wrong result");
  end
  printf ("the next call works\n");
end

% The call must fail with a message that starts with `expected`.
function refused (call, expected)
  try
    call ();
  catch err
    if (! strncmp (err.message, expected, numel (expected)))
      error ("check_memory_calls: %s refused with \"%s\", expected \"%s...\"", ...
             func2str (call), err.message, expected);
    end
    printf ("refused: %s\n", err.message);
    return;
  end
  error ("check_memory_calls: %s was computed instead of refused", func2str (call));
end

% The call must give a magnitude of the given size.
function runs (call, magnitude_size)
  try
    magnitude = call ();
  catch err
    error ("check_memory_calls: %s was refused: %s", func2str (call), err.message);
  end
  if (! isequal (size (magnitude), magnitude_size))
    error ("check_memory_calls: %s gave a magnitude of %s", func2str (call), mat2str (size (magnitude)));
  end
  printf ("ran: %s\n", func2str (call));
end

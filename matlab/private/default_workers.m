function [n, short] = default_workers(values, mask, most, forked)
% Worker processes for a call that starts its own and stops them at its
% end, from an estimate of its compute (VALUES is pixels x channels): as
% many as make the call fastest, and 1 when no number of them is expected
% to beat one VECSPAN call. Each started worker costs some 0.15-0.2 s (the
% parallel package starts one after another once the session has had
% workers) and the caller spends time on every value whatever the number of
% workers, so a small or cheap call gains nothing from them. The constants
% err towards fewer workers: a fast core, slow starts, a busy caller, and
% workers slowed down by one another. SHORT: one VECSPAN call is expected to
% take 5 s at most, the time below which progress is not shown either.
% FORKED: the workers are forked (private/run_forked), some 4 ms each, as
% a tree, so that the call waits only for a fork per level of it (a little
% longer each, as they fork side by side), and read the image in place, so
% that the caller only copies their results.
one_call = vecspan_seconds(values, mask);
if nargin >= 4 && forked
  start = 0.008;                      % seconds per level of forks
  caller = 1e-8 * values;             % copying the results, seconds
else
  start = 0.2;                        % seconds per worker started
  caller = 5e-8 * values;             % the caller's own work, seconds
end
crowding = 1.25;                      % workers' compute slowed by running together
short = one_call <= 5;
n = 1;
best = one_call;
for w = 2:most
  if nargin >= 4 && forked
    t = start * ceil(log2(w + 1)) + caller + crowding * one_call / w;
  else
    t = start * w + caller + crowding * one_call / w;
  end
  if t < best
    best = t;
    n = w;
  end
end
end

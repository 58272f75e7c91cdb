function over = patience(late, slowest, expected, who)
% Whether a worker that has held a band for LATE seconds, or workers that
% have taken none for as long, are past waiting for: stopped, hung or lost.
% The bound is 20 times the slowest band so far (SLOWEST seconds), or,
% before any band is done, 20 times what the largest band is expected to
% take (EXPECTED seconds, from the image's size), and at least a minute.
% With WHO, the worker that holds the band (or a function that names it),
% being past it ends the call.
%
% The environment's VECSPAN_TILED_PATIENCE, seconds, takes the minute's
% place when set: for tests, which cannot wait a minute for a stopped
% worker.
least = str2double(getenv('VECSPAN_TILED_PATIENCE'));
if ~(least > 0)
  least = 60;
end
if slowest > 0
  over = any(late > max(least, 20 * slowest));
else
  over = any(late > max(least, 20 * expected));
end
if ~over || nargin < 4
  return
end
if isa(who, 'function_handle')
  who = who();
end
if slowest > 0
  error('vecspan_tiled:worker', ...
        ['vecspan_tiled: %s has not answered for %.0f s, while no band so far took ' ...
         'more than %.1f s; nothing was returned, and the workers were stopped.'], ...
        who, late, slowest);
end
error('vecspan_tiled:worker', ...
      ['vecspan_tiled: %s has not answered for %.0f s, while no band is done yet and the ' ...
       'largest was expected to take %.1f s; nothing was returned, and the workers were ' ...
       'stopped.'], who, late, expected);
end

function show_progress(state, setting, started, done, total, per_band)
% Rewrites the progress line after DONE of TOTAL bands, at most once a
% second but always at the end; with 'auto', starts it only when the run is
% expected to take more than a few seconds. PER_BAND: the run's time for
% each band still to do, by default the time so far per band done; with
% bands running side by side on workers that is the time a band takes on
% one divided by the bands at once (the first bands all end about together,
% so the time so far per band done is at first far too long). With DONE 0,
% PER_BAND is an estimate from the image's size, which the line shows.
if isequal(setting, false)
  return
end
elapsed = toc(started);
if nargin < 6
  per_band = elapsed / max(done, 1);
end
previous = state('line');
if previous == 0 && ~isequal(setting, true)
  expected = elapsed + per_band * (total - done);
  if done == total || elapsed < 1 || expected < 5
    return
  end
end
if done > 0 && done < total && elapsed - state('written') < 1
  return
end
state('written') = elapsed;
if done == total
  text = sprintf('vecspan_tiled: %d of %d bands in %s', done, total, clock_text(elapsed));
elseif done == 0 && nargin >= 6
  text = sprintf('vecspan_tiled: 0 of %d bands, about %s expected', total, ...
                 clock_text(per_band * total));
elseif done == 0
  text = sprintf('vecspan_tiled: %d of %d bands', done, total);
else
  left = per_band * (total - done);
  text = sprintf('vecspan_tiled: %d of %d bands, %s elapsed, about %s left', ...
                 done, total, clock_text(elapsed), clock_text(left));
end
% In a terminal a carriage return goes back to the start of the line;
% MATLAB's command window takes backspaces instead.
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  back = '\r';
else
  back = repmat('\b', 1, previous);
end
pad = repmat(' ', 1, max(0, previous - numel(text)));
fprintf(2, [back '%s%s'], text, pad);
if done == total
  fprintf(2, '\n');
  state('line') = 0;
else
  state('line') = numel(text) + numel(pad);
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  fflush(stderr);
end
end

function text = clock_text(seconds)
% m:ss, or h:mm:ss from an hour on.
seconds = round(seconds);
if seconds >= 3600
  text = sprintf('%d:%02d:%02d', floor(seconds / 3600), floor(mod(seconds, 3600) / 60), ...
                 mod(seconds, 60));
else
  text = sprintf('%d:%02d', floor(seconds / 60), mod(seconds, 60));
end
end

function [fun, on_error] = parcellfun_job(positional, want_direction, folder)
% The job of a parcellfun worker: vecspan on band K, answered as one cell
% {0, pid, {magnitude}, 0} or {0, pid, {magnitude, direction}, 0} with the
% worker's process id, so that an answer that is not vecspan's can name the
% process that gave it. A band that fails there comes back as the worker's
% error, a struct, and is computed again by the caller (through the package,
% a worker's error reaches the caller only as "could not receive result",
% or with a stale text). With a FOLDER, the worker marks there that it
% started band K (K-PID.started) and that it is done (K.done): the elements
% of the cell are evaluated from left to right.
if nargin < 3
  started = @(k) 0;
  done = @(k) 0;
else
  started = @(k) fclose(fopen(fullfile(folder, sprintf('%d-%d.started', k, getpid())), 'w'));
  done = @(k) fclose(fopen(fullfile(folder, sprintf('%d.done', k)), 'w'));
end
if want_direction
  fun = @(band, k) {started(k), getpid(), ...
                    nthargout(1:2, 'vecspan', double(band), positional{:}), done(k)};
else
  fun = @(band, k) {started(k), getpid(), {vecspan(double(band), positional{:})}, done(k)};
end
on_error = @(err, band, k) nthargout(2, @deal, done(k), err);
end

function [mags, dirs] = run_parcellfun(bands, positional, want_direction, options, heights)
% The chunk's bands on the parallel package's worker processes. Where the
% package's primitives are there, parcellfun_stream runs all bands instead;
% this is for versions without them.
[fun, on_error] = worker_job(positional, want_direction);
n = numel(bands);
try
  answers = parcellfun(min(options.workers, n), fun, bands, num2cell((1:n)'), ...
    'UniformOutput', false, 'ErrorHandler', on_error, 'VerboseLevel', 0);
catch err
  % Errors inside a worker went to the handler; this one is the package's.
  lost_workers(err);
end
% The package took Ctrl-C from Octave if it started its first workers in
% there (see reclaim_interrupts): the chunks after this one keep it.
reclaim_interrupts();
mags = cell(n, 1);
dirs = cell(n, 1);
cols = size(bands{1}, 2);
if ~strcmp(builtin('class', answers), 'cell') || numel(answers) ~= n
  refuse_answer('vecspan_tiled:worker', 'parcellfun', value_text(answers), heights(1), cols);
end
for j = 1:n
  [mags{j}, dirs{j}] = worker_answer(answers(j), heights(j), cols, want_direction);
end
end

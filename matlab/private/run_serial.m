function varargout = run_serial(what, varargin)
% The bands one after another in this process ('Parallel', 'off'): the
% backends' shape (see vecspan_tiled), with nothing to stop.
switch what
  case 'start'
    varargout{1} = struct('job', varargin{1}, 'next', 1);
  case 'next'
    stream = varargin{1};
    job = stream.job;
    k = stream.next;
    stream.next = k + 1;
    results = cell(1, 1 + job.want_direction);
    [results{:}] = vecspan(job.image(:, job.lo(k):job.hi(k), :), job.positional{:});
    results = cellfun(@(r) r(:, job.keep{k}), results, 'UniformOutput', false);
    varargout = {stream, k, {results}, {}};
  case 'stop'
end
end

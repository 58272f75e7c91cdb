function who = band_holder(folder, k, workers)
% The worker that took band K, by the process id in its marker
% K-PID.started in FOLDER; WORKERS names their kind ('forked',
% 'parcellfun').
who = sprintf('the %s worker that took band %d', workers, k);
marker = dir(fullfile(folder, sprintf('%d-*.started', k)));
pid = regexp([marker.name, ''], '^\d+-(\d+)\.started$', 'tokens', 'once');
if ~isempty(pid)
  who = sprintf('%s worker process %s', workers, pid{1});
end
end

function lost_workers(err)
% The package lost its workers, as err says: one died, or Ctrl-C
% interrupted the wait for them (the package turns the interrupt into an
% error once the bands being computed are done). Nothing of the call can be
% trusted: the workers are stopped and the call ends with a message of ours.
dead = dead_children();
stop_workers();
killed = dead([dead.signal] > 0);
if ~isempty(killed)
  error('vecspan_tiled:workerDied', ...
        ['vecspan_tiled: parcellfun worker process %d died (killed by signal %d) before ' ...
         'its band was done; nothing was returned. The other workers were stopped; the ' ...
         'next call starts new ones.'], killed(1).pid, killed(1).signal);
end
if ~isempty(dead)
  % Ctrl-C at a terminal reaches the workers too, and they quit.
  why = sprintf('worker process %d quit with exit status %d, as the workers do on Ctrl-C', ...
                dead(1).pid, dead(1).status);
else
  why = sprintf('the call was interrupted, or parcellfun failed: %s', err.message);
end
error('vecspan_tiled:workersStopped', ...
      ['vecspan_tiled: the parcellfun workers stopped before every band was done (%s); ' ...
       'nothing was returned, and the workers were stopped.'], why);
end

function dead = dead_children()
% Octave processes started by this one that have ended and not yet been
% reaped, with how they ended (a signal, or else an exit status): the
% workers that parcellfun lost. Linux only; elsewhere none are found.
dead = struct('pid', {}, 'signal', {}, 'status', {});
names = {};
if exist('/proc/self/stat', 'file')
  names = readdir('/proc');  % names only: entries may vanish meanwhile
end
me = getpid();
for e = 1:numel(names)
  pid = str2double(names{e});
  if isnan(pid)
    continue
  end
  try
    text = fileread(sprintf('/proc/%d/stat', pid));
  catch %#ok<CTCH>
    continue  % gone meanwhile
  end
  % Fields after the name in parentheses: state, parent, ...; the 52nd
  % field of the line is the exit status as waitpid reports it.
  name_end = find(text == ')', 1, 'last');
  fields = strsplit(strtrim(text(name_end + 2:end)), ' ');
  if numel(fields) < 50 || ~strcmp(fields{1}, 'Z') || str2double(fields{2}) ~= me ...
      || ~strncmp(text(find(text == '(', 1) + 1:end), 'octave', 6)
    continue
  end
  status = str2double(fields{50});
  dead(end + 1) = struct('pid', pid, 'signal', mod(status, 128), ...
                         'status', mod(floor(status / 256), 256)); %#ok<AGROW>
end
end

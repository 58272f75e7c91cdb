function lost_workers(err)
% The package lost its workers, as err says: one died, or Ctrl-C
% interrupted the wait for them (the package turns the interrupt into an
% error once the bands being computed are done). Nothing of the call can be
% trusted: the workers are stopped and the call ends with a message of ours.
children = octave_children();
dead = children([children.dead]);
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

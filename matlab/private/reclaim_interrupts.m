function reclaim_interrupts()
% Gives Ctrl-C back to Octave. The first time the parallel package starts a
% worker process in a session, it replaces Octave's SIGINT handler, for the
% whole process and for good, with one of its own that only raises a flag
% of the package's (Octave blocks SIGINT in its main thread, which the
% package takes for a worker's setting). The package looks at that flag
% only inside its own reads and writes to the workers, and clears it when
% one begins: a SIGINT at any other moment is lost (while a worker starts,
% while the caller waits between bands), and one that cuts short a new
% worker's handshake only makes the package start another in its place.
% Octave puts its own handler back whenever it recovers from a caught
% error, and the package installs its own only once; with Octave's, the
% package's loops see the interrupt and end with it.
%
% That recovery also drops an interrupt that came in the few microseconds
% between the error and its catch, so this is called right after the
% package has started workers, and not in a loop.
try
  error('vecspan_tiled:reclaimInterrupts', 'the SIGINT handler back to Octave');
catch %#ok<CTCH>
end
end

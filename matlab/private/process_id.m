function pid = process_id()
% This process's id, in Octave and in MATLAB.
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  pid = getpid();
else
  pid = feature('getpid');
end
end

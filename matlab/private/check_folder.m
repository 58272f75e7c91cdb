function check_folder(folder)
% A call's folder holds its workers' results and markers: one removed
% during the call (by hand, or by the sweep of a caller in another pid
% namespace, which cannot see this process) lets no band come back, and
% ends the call. Octave only, as the workers that use it.
[info, failed] = lstat(folder);
if failed ~= 0 || ~S_ISDIR(info.mode)
  error('vecspan_tiled:folder', ...
        ['vecspan_tiled: the call''s folder %s was removed during the call, so that no band ' ...
         'can come back from the workers; nothing was returned, and the workers were stopped.'], ...
        folder);
end
end

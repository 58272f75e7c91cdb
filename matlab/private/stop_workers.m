function stop_workers()
% Ends the parallel package's worker processes, busy or not; parcellfun
% starts new ones when it is next called. The package asks each to quit and
% kills those that have not within a few milliseconds (a busy, stopped or
% hung one); what it prints about workers that were gone already is of no
% use to anyone.
try
  evalc('parcellfun_set_nproc (0)');
catch %#ok<CTCH>
end
end

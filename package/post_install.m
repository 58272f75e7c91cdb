function post_install(desc)
% Run by `pkg install` once the files are in place.
%
% Octave takes the help text and the tests of a MEX file from the .m file of
% the same name in the same folder. pkg puts the compiled files into an
% architecture folder of their own, away from inst/, so each help file moves
% beside its MEX file; otherwise `help vecspan` finds no text.
  found = dir(fullfile(desc.archprefix, '*', 'vecspan.mex'));
  if numel(found) ~= 1
    error('vecspan: expected one vecspan.mex under %s after the build, found %d.', ...
          desc.archprefix, numel(found));
  end
  arch_dir = found(1).folder;
  for name = {'vecspan.m', 'vecspan32.m'}
    [ok, message] = movefile(fullfile(desc.dir, name{1}), arch_dir);
    if ~ok
      error('vecspan: cannot move %s beside its MEX file: %s', name{1}, message);
    end
  end
  % vecspan_tiled's own helpers (fork_results on Linux only) are its alone:
  % into its private folder.
  for name = {'image_bytes.mex', 'fork_results.mex'}
    helper = fullfile(arch_dir, name{1});
    if exist(helper, 'file')
      [ok, message] = movefile(helper, fullfile(desc.dir, 'private'));
      if ~ok
        error('vecspan: cannot move %s into the private folder: %s', name{1}, message);
      end
    end
  end
end

function check_bundle_in_octave(folder, work)
% The .m files of the unpacked MATLAB release bundle FOLDER, run in Octave
% from there (Octave's MEX extension is .mex, which the bundle does not
% have): each help text shows; each call says that its MEX file is not built
% and that build_vecspan.m beside it builds one; and build_vecspan builds,
% from the bundle's own sources alone, into WORK, files that compute.
% Any failure ends in error().
  addpath(folder);
  for name = {'vecspan', 'vecspan32', 'vecspan_tiled', 'build_vecspan'}
    file = fullfile(folder, [name{1} '.m']);
    if ~strcmp(which(name{1}), file)
      error('%s is %s, not %s', name{1}, which(name{1}), file);
    end
    text = evalc(sprintf('help %s', name{1}));
    summary = first_help_line(file);
    if isempty(strfind(text, summary))
      error('help %s does not show "%s":\n%s', name{1}, summary, text);
    end
  end

  % vecspan_tiled first lets vecspan refuse: the same message.
  calls = {'vecspan', @() vecspan(zeros(3));
           'vecspan32', @() vecspan32(zeros(3));
           'vecspan', @() vecspan_tiled(zeros(8))};
  for c = 1:size(calls, 1)
    name = calls{c, 1};
    try
      calls{c, 2}();
      error('%s ran without a MEX file', func2str(calls{c, 2}));
    catch problem
      expected = {[name ': ' name '.mex is not built; ' fullfile(folder, [name '.m'])], ...
                  ['build_vecspan (build_vecspan.m in ' folder ')']};
      if ~strcmp(problem.identifier, 'vecspan:notBuilt') || ...
         ~all(cellfun(@(e) ~isempty(strfind(problem.message, e)), expected))
        error('%s: %s: %s', func2str(calls{c, 2}), problem.identifier, problem.message);
      end
    end
  end

  confirm_recursive_rmdir(false);
  if exist(work, 'dir')
    rmdir(work, 's');
  end
  evalc(sprintf('build_vecspan(''%s'')', work));
  addpath(work);
  for name = {'vecspan', 'vecspan32'}
    if ~strcmp(which(name{1}), fullfile(work, [name{1} '.mex']))
      error('after build_vecspan, %s is %s', name{1}, which(name{1}));
    end
    f = str2func(name{1});
    m = f([0 0 0; 0 0 0; 255 255 255]);
    if m(2, 2) ~= 1 - (1 - 255 / hex2num('407B9AC46D6FF45E'))
      error('%s built from the bundle gives %s', name{1}, mat2str(m, 17));
    end
  end
  printf('%s: help shows, missing MEX files are named, build_vecspan builds from it\n', folder);
end

function line = first_help_line(file)
  % The first comment line of the help block, without its "%".
  text = fileread(file);
  line = regexp(text, '(?m)^%+\s*(\S[^\n]*?)\s*$', 'tokens', 'once');
  line = line{1};
end

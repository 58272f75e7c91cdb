function options = tiled_options(args, position)
% Name/value pairs; position is the argument number of args{1}, for messages.
options = struct('band_width', [], 'parallel', 'auto', 'workers', [], 'progress', 'auto', ...
                 'cluster', [], 'keep_workers', false, 'parfor_files', false);
for k = 1:2:numel(args)
  name = args{k};
  if ~is_text(name)
    error('vecspan_tiled:badOption', ...
          'vecspan_tiled: argument %d must be an option name, not a %s.', ...
          position + k - 1, class(name));
  end
  name = char(name);
  if k == numel(args)
    error('vecspan_tiled:badOption', 'vecspan_tiled: option ''%s'' needs a value.', name);
  end
  value = args{k + 1};
  switch lower(name)
    case {'bandwidth', 'bandheight'}
      % 'BandHeight' is the old name, from when most bands were of rows:
      % one option, so that the later of the two wins, as with any option
      % given twice.
      spelled = 'BandWidth';
      if strcmpi(name, 'BandHeight')
        spelled = 'BandHeight';
      end
      options.band_width = positive_integer(value, spelled);
    case 'workers'
      options.workers = positive_integer(value, 'Workers');
    case 'parallel'
      choices = {'off', 'fork', 'parcellfun', 'parfor', 'parfor-files', 'auto'};
      if ~is_text(value) || ~any(strcmpi(char(value), choices))
        error('vecspan_tiled:badOption', ...
              ['vecspan_tiled: ''Parallel'' must be ''off'', ''fork'', ''parcellfun'', ' ...
               '''parfor'', ''parfor-files'' or ''auto''.']);
      end
      options.parallel = lower(char(value));
      % parfor either way; 'parfor-files' only sends the image and the
      % results through files instead of parfor's own transfer.
      options.parfor_files = strcmp(options.parallel, 'parfor-files');
      if options.parfor_files
        options.parallel = 'parfor';
      end
    case 'cluster'
      if ~isa(value, 'pconnections')
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Cluster'' must be the connections that pconnect returns.');
      end
      options.cluster = value;
    case 'keepworkers'
      if ~((islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) ...
           && (value == 0 || value == 1))
        error('vecspan_tiled:badOption', 'vecspan_tiled: ''KeepWorkers'' must be true or false.');
      end
      options.keep_workers = logical(value);
    case 'progress'
      if is_text(value) && strcmpi(char(value), 'auto')
        options.progress = 'auto';
      elseif (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) ...
          && (value == 0 || value == 1)
        options.progress = logical(value);
      else
        error('vecspan_tiled:badOption', ...
              'vecspan_tiled: ''Progress'' must be true, false or ''auto''.');
      end
    otherwise
      error('vecspan_tiled:unknownOption', ...
            ['vecspan_tiled: unknown option ''%s'' (the options are ''BandWidth'' ' ...
             '(or ''BandHeight''), ''Cluster'', ''KeepWorkers'', ''Parallel'', ''Progress'' and ' ...
             '''Workers'').'], name);
  end
end
end

function value = positive_integer(value, name)
if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || ~isfinite(value) ...
    || value < 1 || value ~= fix(value)
  error('vecspan_tiled:badOption', 'vecspan_tiled: ''%s'' must be a positive integer.', name);
end
value = double(full(value));
end

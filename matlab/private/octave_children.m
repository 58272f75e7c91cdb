function children = octave_children()
% The Octave processes started by this one, live or ended and not yet
% reaped: the parallel package's workers, and copies of this process (COPY:
% the same command line; forked workers, private/run_forked), with how the
% ended ones ended (a signal, or else an exit status). Linux only;
% elsewhere none are found.
children = struct('pid', {}, 'dead', {}, 'signal', {}, 'status', {}, 'copy', {});
names = {};
if exist('/proc/self/stat', 'file')
  names = readdir('/proc');  % names only: entries may vanish meanwhile
end
me = getpid();
mine = '';
for e = 1:numel(names)
  pid = str2double(names{e});
  if isnan(pid) || pid == me
    continue
  end
  try
    text = fileread(sprintf('/proc/%d/stat', pid));
    % Fields after the name in parentheses: state, parent, ...; the 52nd
    % field of the line is the exit status as waitpid reports it.
    fields = strsplit(strtrim(text(find(text == ')', 1, 'last') + 2:end)), ' ');
    if numel(fields) < 50 || str2double(fields{2}) ~= me
      continue
    end
    if isempty(mine)
      mine = fileread(sprintf('/proc/%d/cmdline', me));
    end
    copy = strcmp(fileread(sprintf('/proc/%d/cmdline', pid)), mine);
  catch %#ok<CTCH>
    continue  % gone meanwhile
  end
  if ~copy && ~strncmp(text(find(text == '(', 1) + 1:end), 'octave', 6)
    continue
  end
  status = str2double(fields{50});
  children(end + 1) = struct('pid', pid, 'dead', strcmp(fields{1}, 'Z'), ...
                             'signal', mod(status, 128), ...
                             'status', mod(floor(status / 256), 256), 'copy', copy); %#ok<AGROW>
end
end

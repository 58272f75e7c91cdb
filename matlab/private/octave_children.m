function children = octave_children()
% The Octave processes started by this one (the parallel package's
% workers), live or ended and not yet reaped, with how the ended ones ended
% (a signal, or else an exit status). Linux only; elsewhere none are found.
children = struct('pid', {}, 'dead', {}, 'signal', {}, 'status', {});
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
  if numel(fields) < 50 || str2double(fields{2}) ~= me ...
      || ~strncmp(text(find(text == '(', 1) + 1:end), 'octave', 6)
    continue
  end
  status = str2double(fields{50});
  children(end + 1) = struct('pid', pid, 'dead', strcmp(fields{1}, 'Z'), ...
                             'signal', mod(status, 128), ...
                             'status', mod(floor(status / 256), 256)); %#ok<AGROW>
end
end

function octave_reference (manifest)
% Runs the Octave build of vecspan on every case of MANIFEST, for the Python
% package's tests to compare with. Each line of MANIFEST is
%   NAME CLASS ROWS COLS CHANNELS MASK S CONVERSION
% NAME.in holds the image's values of class CLASS, column-major, as
% fwrite writes them; CONVERSION is "none" (double (img)), "257"
% (double (img) / 257) or a number R (double (img) * 255 / R). Writes
% NAME.image (the converted image) and NAME.out (magnitude, then direction),
% all as doubles.
  fid = fopen (manifest, 'r');
  if fid < 0
    error ('cannot read %s', manifest);
  end
  lines = {};
  while true
    line = fgetl (fid);
    if ~ischar (line)
      break
    end
    lines{end+1} = line;
  end
  fclose (fid);
  for k = 1:numel (lines)
    f = strsplit (strtrim (lines{k}), ' ');
    name = f{1};
    dims = [str2double(f{3}) str2double(f{4}) str2double(f{5})];
    in = fopen ([name '.in'], 'r');
    raw = fread (in, Inf, [f{2} '=>' f{2}]);
    fclose (in);
    img = reshape (raw, dims);
    switch f{8}
      case 'none'
        img = double (img);
      case '257'
        img = double (img) / 257;
      otherwise
        img = double (img) * 255 / str2double (f{8});
    end
    [m, d] = vecspan (img, str2double (f{6}), str2double (f{7}));
    write_doubles ([name '.image'], img);
    write_doubles ([name '.out'], [m(:); d(:)]);
  end
  printf ('%d cases from %s\n', numel (lines), which ('vecspan'));
end

function write_doubles (file, values)
  out = fopen (file, 'w');
  fwrite (out, values(:), 'double');
  fclose (out);
end

% tiled_memory (ROWS, COLS, MASK, BAND_WIDTH, WORKERS, BACKEND)
%
% Prints one row of a table of the memory that one call
% [m, d] = vecspan_tiled (image, MASK, 0, ...) takes, on a ROWS x COLS x 3
% image of random 8-bit values held as doubles, with BACKEND ('parcellfun',
% the default, or 'fork') on WORKERS processes (0: 'Parallel', 'off'; -1:
% one vecspan call on the whole image) and BAND_WIDTH columns per band (0:
% the default). Memory is read from Linux's /proc: the
% caller's peak resident set (VmHWM) less its resident set just before the
% call (which holds the image already), and the largest peak of a worker
% process: for parcellfun workers their VmHWM, for forked workers, which
% share the caller's pages and end with the call, the largest private
% memory (Private_Clean + Private_Dirty of smaps_rollup) that a sampler saw
% every 20 ms. Run each row in a fresh Octave (bench/tiled/run-tiled-memory
% does), since a process's peak only grows.
function tiled_memory (rows, cols, mask, band_width, workers, backend)
  if nargin < 6
    backend = 'parcellfun';
  end
  image = double (randi ([0 255], rows, cols, 3));
  args = {};
  if band_width > 0
    args = {'BandWidth', band_width};
  end
  sampler = '';
  if workers > 0 && strcmp (backend, 'fork')
    args = [args, {'Parallel', 'fork', 'Workers', workers}];
    sampler = start_sampler ();
  elseif workers > 0
    pkg load parallel
    % Kept, so that they are still there to be measured after the call.
    args = [args, {'Parallel', 'parcellfun', 'Workers', workers, 'KeepWorkers', true}];
    % Start the workers first, so that their start is not counted.
    vecspan_tiled (image(:, 1:min(cols, 4 * mask), :), mask, 0, 'BandWidth', mask, args{3:end});
  elseif workers == 0
    args = [args, {'Parallel', 'off'}];
  end
  before = status_kb (getpid (), 'VmRSS');
  reset_peak ();
  if workers < 0
    [m, d] = vecspan (image, mask, 0);
    what = 'vecspan';
  else
    [m, d] = vecspan_tiled (image, mask, 0, args{:});
    what = 'serial';
    if workers > 0
      what = sprintf ('%d %s workers', workers, backend);
    end
  end
  caller = status_kb (getpid (), 'VmHWM') - before;
  worker = 0;
  if ! isempty (sampler)
    worker = stop_sampler (sampler);
  end
  for pid = children ()
    worker = max (worker, status_kb (pid, 'VmHWM'));
  end
  mb = @(kb) kb / 1024;
  image_mb = numel (image) * 8 / 2^20;
  outputs_mb = 2 * rows * cols * 8 / 2^20;
  printf ('| %d x %d x 3 | %d | %s | %s | %.0f | %.0f | %.0f | %s |\n', rows, cols, mask, ...
          width_text (band_width), what, image_mb, outputs_mb, mb (caller), ...
          worker_text (mb (worker)));
end

function sampler = start_sampler ()
  % A shell loop that notes the private memory (kB) of each process below
  % this one (forked workers fork workers too) until its stop file appears.
  sampler = tempname ();
  script = sprintf (['while [ ! -e %s.stop ]; do all=; p=%d; while [ -n "$p" ]; do ' ...
                     'p=$(pgrep -d, -P "$p"); all="$all,$p"; done; ' ...
                     'for p in $(echo "$all" | tr , " "); do ' ...
                     'awk ''/^Private_(Clean|Dirty):/ { s += $2 } END { print s }'' ' ...
                     '/proc/$p/smaps_rollup 2>/dev/null; done; sleep 0.02; done > %s.kb'], ...
                    sampler, getpid (), sampler);
  system (['sh -c ''' strrep(script, '''', '''\''''') ''' &']);
  pause (0.2);
end

function kb = stop_sampler (sampler)
  fclose (fopen ([sampler '.stop'], 'w'));
  pause (0.2);
  kb = max ([0; str2double(strsplit (strtrim (fileread ([sampler '.kb'])), "\n"))(:)]);
  delete ([sampler '.stop']);
  delete ([sampler '.kb']);
end

function reset_peak ()
  % Linux lets a process reset its own peak (VmHWM) by writing 5 to
  % clear_refs; where that is refused, the peak includes what came before.
  fid = fopen ('/proc/self/clear_refs', 'w');
  if fid >= 0
    fputs (fid, '5');
    fclose (fid);
  end
end

function kb = status_kb (pid, field)
  text = fileread (sprintf ('/proc/%d/status', pid));
  kb = str2double (regexp (text, [field ':\s*(\d+)'], 'tokens', 'once'){1});
end

function pids = children ()
  pids = [];
  me = getpid ();
  for name = readdir ('/proc')'
    pid = str2double (name{1});
    if isnan (pid)
      continue
    end
    try
      text = fileread (sprintf ('/proc/%d/stat', pid));
    catch
      continue
    end
    fields = strsplit (text(find (text == ')', 1, 'last') + 2:end), ' ');
    if str2double (fields{2}) == me
      pids(end + 1) = pid;
    end
  end
end

function text = width_text (w)
  if w > 0
    text = sprintf ('%d', w);
  else
    text = 'default';
  end
end

function text = worker_text (mb)
  if mb > 0
    text = sprintf ('%.0f', mb);
  else
    text = '-';
  end
end

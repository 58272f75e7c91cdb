% run_foreign_tests (HANDLE_DIR, UINT8_DIR)
%
% vecspan_tiled against a foreign vecspan on the workers' path (the folders
% hold the two builds of foreign_vecspan.c): one whose answer is a function
% handle that would create a marker file if the caller ever touched it, one
% whose answer is uint8. With parcellfun workers, forked workers (where
% Octave can fork) and parfor (a plain loop in Octave, checked all the
% same), for one output and two, the call
% must end with vecspan_tiled:worker naming the worker and what it sent,
% return nothing, and leave the marker file absent. Ends Octave with status
% 1 unless every case passed.
function run_foreign_tests (handle_dir, uint8_dir)
  pkg load parallel
  marker = [tempname(), '-handle-called'];
  setenv ('VECSPAN_FOREIGN_MARKER', marker);
  image = 255 * rand (60, 20, 3);
  % folder, what the message must say it sent
  foreign = {handle_dir, 'a value of class function_handle';
             uint8_dir,  'a value of class uint8'};
  % options, who the message must name and the band it was due for
  % (regular expressions): bands of 10 columns, with their halos
  backends = {{'Parallel', 'parcellfun', 'Workers', 2}, 'parcellfun worker process [0-9]+ answered', '60 x 1[12] doubles';
              {'Parallel', 'parfor-files'},            'parfor worker process [0-9]+ answered', '60 x 1[12] doubles';
              {'Parallel', 'parfor'},                  'a parfor worker answered', '60 x 1[12] doubles'};
  if exist ('fork', 'builtin') && exist ('/proc/self', 'dir')
    backends(end + 1, :) = {{'Parallel', 'fork', 'Workers', 2}, 'forked worker process [0-9]+ answered', ...
                            '60 x 1[12] doubles'};
  end
  failed = {};
  for f = 1:rows (foreign)
    addpath (foreign{f, 1});
    for b = 1:rows (backends)
      for nout = 1:2
        name = sprintf ('%s, %s, %d output(s)', foreign{f, 2}, backends{b, 1}{2}, nout);
        out = cell (1, nout);
        try
          [out{:}] = vecspan_tiled (image, 3, 0, 'BandHeight', 10, backends{b, 1}{:});
          failed{end + 1} = [name, ': accepted'];
        catch err
          printf ('%s: %s\n', name, err.message);
          if ! strcmp (err.identifier, 'vecspan_tiled:worker')
            failed{end + 1} = [name, ': error ', err.identifier];
          end
          if isempty (regexp (err.message, backends{b, 2}, 'once')) ...
             || isempty (strfind (err.message, foreign{f, 2})) ...
             || isempty (regexp (err.message, backends{b, 3}, 'once')) ...
             || isempty (strfind (err.message, 'nothing was returned'))
            failed{end + 1} = [name, ': the message does not say who sent what: ', err.message];
          end
        end
        if ! all (cellfun (@isempty, out))
          failed{end + 1} = [name, ': a result came back'];
        end
        if exist (marker, 'file')
          failed{end + 1} = [name, ': the function handle was called'];
          delete (marker);
        end
      end
    end
    rmpath (foreign{f, 1});
  end
  % The workers were stopped; the next call, with vecspan itself, is exact.
  [m, d] = vecspan (image, 3, 0);
  [mt, dt] = vecspan_tiled (image, 3, 0, 'BandHeight', 10, 'Workers', 2);
  if ! (isequal (typecast (mt(:), 'uint64'), typecast (m(:), 'uint64')) ...
        && isequal (typecast (dt(:), 'uint64'), typecast (d(:), 'uint64')))
    failed{end + 1} = 'the next call with vecspan itself: results differ';
  end
  for k = 1:numel (failed)
    printf ('FAILED: %s\n', failed{k});
  end
  printf ('run_foreign_tests: %d of the checks failed\n', numel (failed));
  exit (! isempty (failed));
end

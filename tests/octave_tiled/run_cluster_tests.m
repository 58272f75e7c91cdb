% run_cluster_tests (PHOTO)
%
% Runs vecspan_tiled's 'Cluster' option against the octave-pserver that
% tools/with-pserver has started on this machine, with the image file PHOTO:
%   - over masks, s, band widths and both output counts, on one server and
%     on two, the result has the bits of one vecspan call;
%   - closed connections, a server on whose path vecspan is missing, a
%     server whose processes die during the run, and one of its workers
%     killed, end the call with an error that names the server, and nothing
%     is assigned; 'Workers' and 'Parallel' other than 'auto' are refused
%     beside 'Cluster'.
% Prints each failing case by name and ends Octave with status 1 unless all
% passed.
function run_cluster_tests (photo_file)
  pkg load parallel
  dir = getenv ('VECSPAN_PSERVER_DIR');
  session = getenv ('VECSPAN_PSERVER_SESSION');
  if isempty (dir) || isempty (session)
    printf ('run_cluster_tests: run me through tools/with-pserver\n');
    exit (1);
  end
  if exist ('vecspan') != 3
    printf ('vecspan resolves to ''%s'', not to a MEX file\n', which ('vecspan'));
    exit (1);
  end
  % The server works in the client's folder when it can enter it; this one
  % it can, wherever the build tree is.
  cd (dir);
  server_path = fullfile (dir, 'path');  % with-pserver copied vecspan.mex there

  photo = double (imread (photo_file));
  crop = photo(:, 121:300, :);              % 300 x 180 x 3, integers 0 to 255
  % Images that must not go to the servers as bytes: a NaN far from the
  % first values, and values that are not integers.
  with_nan = crop;
  with_nan(200, 100, 2) = NaN;
  thirds = crop / 3;
  failed = {};

  connections = connect (server_path);
  % image, positional arguments, band widths ([] for the default)
  cases = {crop,         {},       {[], 1, 13};
           crop,         {3, 0},   {[], 2, 64};
           crop,         {5, 1},   {1, 7, 40};
           crop,         {7, 2.5}, {[], 3, 301};
           crop,         {11, 0},  {[], 9};
           crop(:, :, 1), {5, 1},  {[], 4};
           with_nan,     {5, 1},   {[], 9};
           thirds,       {3, 0},   {[], 16}};
  for c = 1:rows (cases)
    [image, args, heights] = cases{c, :};
    [m, d] = vecspan (image, args{:});
    for h = heights
      options = {'Cluster', connections};
      if ! isempty (h{1})
        options = [options, {'BandHeight', h{1}}];
      end
      height = 'default';
      if ! isempty (h{1})
        height = sprintf ('%d', h{1});
      end
      name = sprintf ('case %d, band width %s', c, height);
      try
        [mt, dt] = vecspan_tiled (image, args{:}, options{:});
        mt1 = vecspan_tiled (image, args{:}, options{:});
        if ! (same_bits (mt, m) && same_bits (dt, d) && same_bits (mt1, m))
          failed{end + 1} = [name, ': results differ from vecspan'];
        end
      catch err
        failed{end + 1} = [name, ': ', err.message];
      end
    end
  end

  % Two processes per server instead of all its cores: bands follow.
  network_set (connections, 'nlocaljobs', 2);
  [m, d] = vecspan (crop, 5, 1);
  [mt, dt] = vecspan_tiled (crop, 5, 1, 'Cluster', connections);
  if ! (same_bits (mt, m) && same_bits (dt, d))
    failed{end + 1} = 'two processes per server: results differ from vecspan';
  end
  % Two servers (two server processes here, reached by two names) with 3
  % and 2 processes: the bands are shared out, and they ask for more.
  two = pconnect ({'localhost', '127.0.0.2'}, struct ('use_tls', false));
  reval (sprintf ('addpath (''%s'');', server_path), two);
  network_set (two(2), 'nlocaljobs', 3);
  network_set (two(3), 'nlocaljobs', 2);
  for h = {{}, {'BandHeight', 7}}
    name = sprintf ('two servers, %d option(s)', numel (h{1}));
    try
      [mt, dt] = vecspan_tiled (crop, 5, 1, 'Cluster', two, h{1}{:});
      if ! (same_bits (mt, m) && same_bits (dt, d))
        failed{end + 1} = [name, ': results differ from vecspan'];
      end
    catch err
      failed{end + 1} = [name, ': ', err.message];
    end
  end
  sclose (two);
  failed = expect_failure (failed, 'Workers with Cluster', ...
                           @() vecspan_tiled (crop, 3, 0, 'Cluster', connections, 'Workers', 2), ...
                           {'''Workers'' does not go with ''Cluster'''});
  failed = expect_failure (failed, 'Parallel off with Cluster', ...
                           @() vecspan_tiled (crop, 'Cluster', connections, 'Parallel', 'off'), ...
                           {'''Parallel'' may only be ''auto'''});
  sclose (connections);
  failed = expect_failure (failed, 'closed connections', ...
                           @() vecspan_tiled (crop, 'Cluster', connections), ...
                           {'connect again with pconnect'});

  % A fresh connection starts a fresh server process with the default path,
  % where vecspan is not.
  connections = connect ('');
  failed = expect_failure (failed, 'vecspan missing on the server', ...
                           @() vecspan_tiled (crop, 3, 0, 'Cluster', connections), ...
                           {'''localhost''', 'vecspan'});
  % The refusal leaves the connections open: with vecspan put on the
  % server's path, as the message says, they compute.
  try
    reval (sprintf ('addpath (''%s'');', server_path), connections);
    [m, d] = vecspan (crop, 3, 0);
    [mt, dt] = vecspan_tiled (crop, 3, 0, 'Cluster', connections);
    if ! (same_bits (mt, m) && same_bits (dt, d))
      failed{end + 1} = 'vecspan put on the server''s path after the refusal: results differ';
    end
  catch err
    failed{end + 1} = ['vecspan put on the server''s path after the refusal: ', err.message];
  end
  sclose (connections);

  % A reval that fails on the server (mis-quoted) before the call: the
  % package reports it at the next command, which is the server's error,
  % not an interrupt.
  connections = connect (server_path);
  reval ('addpath (''/nowhere)', connections);
  name = 'a mis-quoted reval before the call';
  failed = expect_failure (failed, name, @() vecspan_tiled (crop, 3, 0, 'Cluster', connections), ...
                           {'''localhost''', 'an earlier command sent to it failed there'});
  if ! isempty (strfind (lasterr (), 'interrupted'))
    failed{end + 1} = [name, ': taken for an interrupt'];
  end
  try
    sclose (connections);  % closed already by the failed call
  end

  % A foreign vecspan on the server's path: its answers, a function handle
  % that would create the marker file if the client touched it, and uint8,
  % end the call with the server's name, and nothing of them is used.
  marker = [tempname(), '-handle-called'];
  setenv ('VECSPAN_FOREIGN_MARKER', marker);
  for kind = {'handle', 'function_handle'; 'uint8', 'uint8'}'
    for nout = 1:2
      connections = connect (fullfile (dir, ['foreign-', kind{1}]));
      name = sprintf ('a server answering %s, %d output(s)', kind{1}, nout);
      failed = expect_failure (failed, name, ...
                               @() nth_outputs (nout, crop, 3, 0, 'Cluster', connections), ...
                               {'''localhost'' answered a value of class', kind{2}});
      if exist (marker, 'file')
        failed{end + 1} = [name, ': the function handle was called'];
        delete (marker);
      end
      try
        sclose (connections);  % closed already by the failed call
      end
    end
  end

  % The server's processes die while bands are out: a run of several
  % seconds, in bands small enough for many round trips, and a kill after one.
  % A kill that lands while the server sends results can leave the
  % connection open with half-sent data, which the package reports as a
  % Ctrl-C would be (cluster_failure): on a loaded machine that happens now
  % and then, so such a run is tried again, up to three times in all; any
  % other outcome counts at once.
  big = repmat (crop, 8, 16);             % 2400 x 2880 x 3
  name = 'server processes killed during the run';
  for attempt = 1:3
    connections = connect (server_path);
    system (sprintf (['(sleep 1; ps -eo pid=,sid=,args= | ' ...
                      'awk ''$2 == %s && $3 ~ /octave-cli$/ { print $1 }'' | ' ...
                      'xargs -r kill -KILL) &'], session));
    this_run = expect_failure ({}, name, ...
                               @() vecspan_tiled (big, 9, 1, 'Cluster', connections, 'BandHeight', 16), ...
                               {'''localhost''', 'during the run'});
    try
      sclose (connections);
    end
    taken_for_interrupt = ! isempty (strfind (lasterr (), 'interrupted while talking'));
    if isempty (this_run) || ! taken_for_interrupt || attempt == 3
      failed = [failed, this_run];
      break
    end
    printf ('%s: taken for an interrupt (a kill while results were sent); once more\n', name);
    pause (2);  % the server restarts its processes for the next connection
  end

  % One of the server's parcellfun workers killed during the run, the
  % server itself alive: the server's job reports it, and it is no interrupt.
  connections = connect (server_path);
  vecspan_tiled (crop, 3, 0, 'Cluster', connections);  % the workers are there from now on
  system (sprintf (['(sleep 1; ps -eo pid=,sid=,args= | ' ...
                    'awk ''$2 == %s && /__rfeval_slave__/ { print $1 }'' | ' ...
                    'head -n 1 | xargs -r kill -KILL) &'], session));
  name = 'a server''s worker killed during the run';
  failed = expect_failure (failed, name, ...
                           @() vecspan_tiled (big, 9, 1, 'Cluster', connections, 'BandHeight', 16), ...
                           {'''localhost'' failed during the run'});
  if ! isempty (strfind (lasterr (), 'interrupted'))
    failed{end + 1} = [name, ': taken for an interrupt'];
  end
  try
    sclose (connections);  % closed already by the failed call
  end

  for k = 1:numel (failed)
    printf ('FAILED: %s\n', failed{k});
  end
  printf ('run_cluster_tests: %d of the checks failed\n', numel (failed));
  exit (! isempty (failed));
end

function connections = connect (server_path)
  connections = pconnect ({'localhost'}, struct ('use_tls', false));
  if ! isempty (server_path)
    % What a user does for each connection: the folder with vecspan.mex on
    % the servers' path.
    reval (sprintf ('addpath (''%s'');', server_path), connections);
  end
end

function out = nth_outputs (nout, varargin)
% vecspan_tiled with nout outputs, all of them returned in a cell.
  out = cell (1, nout);
  [out{:}] = vecspan_tiled (varargin{:});
end

function failed = expect_failure (failed, name, run, needles)
% run must raise an error whose message has every text in needles, and return
% nothing.
  out = 'nothing';
  try
    out = run ();
    failed{end + 1} = [name, ': accepted'];
  catch err
    printf ('%s: %s\n', name, err.message);
    for k = 1:numel (needles)
      if isempty (strfind (err.message, needles{k}))
        failed{end + 1} = sprintf ('%s: the message lacks "%s": %s', name, needles{k}, err.message);
      end
    end
    if ! strncmp (err.message, 'vecspan_tiled: ', 15)
      failed{end + 1} = [name, ': not a vecspan_tiled message: ', err.message];
    end
  end
  if ! ischar (out)
    failed{end + 1} = [name, ': a result came back'];
  end
end

function tf = same_bits (a, b)
  tf = strcmp (class (a), class (b)) && isreal (a) == isreal (b) ...
       && isequal (size (a), size (b)) ...
       && isequal (typecast (a(:), 'uint64'), typecast (b(:), 'uint64'));
end

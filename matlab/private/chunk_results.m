function [ks, mags, dirs, per_band] = chunk_results(run_chunk, source, lo, hi, ks, positional, ...
                                          want_direction, options)
% Bands ks cut out of source with their halos and computed by one backend
% call, [mags, dirs] = run_chunk (bands, positional, want_direction,
% options, heights): a column cell of the bands' magnitudes and, when
% want_direction, directions (otherwise empty cells), each checked to be
% what vecspan returns for its band, or 'failed' in mags for a band that
% failed on a worker. Only the chunk's bands are held, and only until their
% results are in. per_band is {}: the time so far per band done is the
% estimate for the bands still to do.
bands = cell(numel(ks), 1);
for j = 1:numel(ks)
  bands{j} = source(lo(ks(j)):hi(ks(j)), :, :);
end
[mags, dirs] = run_chunk(bands, positional, want_direction, options, hi(ks) - lo(ks) + 1);
per_band = {};
end

function n = chunk_bands(workers, band_bytes)
% Bands per chunk for workers that take them a chunk at a time (parfor,
% parcellfun without its primitives): two per worker, so that none waits
% long for the others at the end of a chunk, and more while the chunk's
% bands and results (BAND_BYTES a band) stay within 64 MB, since each chunk
% costs a round trip to the workers (some 50 ms with parcellfun).
n = max(2 * workers, floor(64 * 2^20 / band_bytes));
end

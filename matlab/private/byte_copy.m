function source = byte_copy(image)
% The image as uint8 when that holds every value with its bits, else the
% image itself. The test and the copy are one pass in the MEX helper
% image_bytes (built with fork_results, for Octave on Linux); where it is
% missing, every image goes as it is.
persistent helper
if isempty(helper)
  helper = exist('image_bytes', 'file') == 3;
end
source = image;
if helper
  bytes = image_bytes(image);
  if ~isempty(bytes)
    source = bytes;
  end
end
end

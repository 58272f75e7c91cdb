function source = byte_copy(image)
% The image as uint8 when that holds every value with its bits, else the
% image itself. The test and the copy are one pass in the MEX helper
% image_bytes beside this file (built with vecspan for Octave); where it is
% missing, every image goes as it is. (exist () with the bare name does not
% see a private MEX file from a private function.)
source = image;
if exist(fullfile(fileparts(mfilename('fullpath')), ['image_bytes.' mexext()]), 'file')
  bytes = image_bytes(image);
  if ~isempty(bytes)
    source = bytes;
  end
end
end

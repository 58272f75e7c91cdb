function source = byte_copy(image)
% The image as uint8 when that holds every value with its bits, else the
% image itself. A look at the first values spares the full test for most
% images that are not 8-bit.
source = image;
if ~isreal(image) || isempty(image)
  return
end
head = image(1:min(numel(image), 4096));
if any(head ~= fix(head) | head < 0 | head > 255)
  return
end
bytes = uint8(image);  % rounds and saturates; NaN becomes 0
if ~isequal(bytes, image)
  return
end
zero = image(bytes == 0);
if any(1 ./ zero < 0)  % -0 would come back as +0
  return
end
source = bytes;
end

function text = value_text(value)
% What a value that came back is, in words, touching it no further than is
% safe: its class, and for a double its size and kind.
kind = builtin('class', value);
if ~strcmp(kind, 'double')
  text = sprintf('a value of class %s', kind);
  return
end
dims = sprintf('%d x ', size(value));
text = ['a ', dims(1:end - 3)];
if issparse(value)
  text = [text, ' sparse'];
end
if ~isreal(value)
  text = [text, ' complex'];
end
text = [text, ' double array'];
end

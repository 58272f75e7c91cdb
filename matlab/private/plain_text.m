function text = plain_text(text)
% A worker's words about what its vecspan gave (value_text), as they came
% back: outside input, kept only as a short row of letters, digits, spaces
% and underscores; anything else shows as '?'.
text = text(1:min(end, 80));
text(~ismember(text, ['a':'z', 'A':'Z', '0':'9', ' _'])) = '?';
end

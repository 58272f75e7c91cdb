function seconds = vecspan_seconds(values, mask)
% What one VECSPAN call over VALUES values (pixels x channels) at MASK is
% expected to take on a fast core: 8 ns a value for each of the window's
% MASK^2 pixels (12 MP RGB: 2.6 s at mask 3, 7.2 s at mask 5).
seconds = 8e-9 * values * mask^2;
end

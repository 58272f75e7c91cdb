# The compiler flags on which the engine's bit-exact results depend: the one
# home of them. Every build reads this file: CMake (cmake/bit_exact.cmake),
# the Octave package's recipe (package/src/Makefile, which includes it) and
# the Python package (meson.build). Keep it to these two assignments, one
# line each, of space-separated flags: that is all the three readers parse.
#
# BIT_EXACT_FLAGS come last on every compile. GCC contracts a*b+c into a fused
# multiply-add by default in GNU mode, which changes the last bit of the
# results; fast math reassociates and flushes denormals to zero.
# UNSAFE_FLAGS are refused wherever they appear in a build's flags (at link
# time too: -ffast-math links in code that flushes denormals for the whole
# process). -march=native is among them because the results must not depend
# on the machine that built them.
BIT_EXACT_FLAGS = -ffp-contract=off -fno-fast-math
UNSAFE_FLAGS = -march=native -ffp-contract=fast -ffp-contract=on -funsafe-math-optimizations -Ofast -ffast-math

# Cross build for 64-bit Windows with Debian's mingw-w64 (packages
# g++-mingw-w64-x86-64-win32, binutils-mingw-w64-x86-64), run under wine64:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The win32 thread model keeps libwinpthread out of every binary. libgcc and
# libstdc++ are linked statically, so that a .mexw64 needs nothing on the
# user's machine beyond MATLAB's own libmx.dll/libmex.dll and Windows itself:
# a missing libstdc++-6.dll or libgcc_s_seh-1.dll is what makes MATLAB report
# "Invalid MEX-file". Floating-point flags come from cmake/bit_exact.cmake,
# which the top-level project applies to every build, this one included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VECSPAN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VECSPAN_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VECSPAN_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${VECSPAN_MINGW_TRIPLET}-windres)
find_program(CMAKE_DLLTOOL ${VECSPAN_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(VECSPAN_OBJDUMP ${VECSPAN_MINGW_TRIPLET}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VECSPAN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under Debian's wine64, which installs its loader outside PATH,
# through a wrapper that uses the private prefix the tests prepare.
find_program(VECSPAN_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VECSPAN_WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

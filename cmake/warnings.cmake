# Compiler warnings for every target of ours: one list, used by the CMake
# targets (as directory options, so that each target made after this file is
# included gets them) and by the mkoctfile builds, which take it as a string.
# Code from elsewhere (GoogleTest built from source for the Windows lane) is
# built without them. VECSPAN_WERROR makes them errors; ./run-tests turns it
# on in every lane.
option(VECSPAN_WERROR "Treat compiler warnings as errors" OFF)
set(VECSPAN_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
# clang's -Wconversion also takes in -Wsign-conversion, which GCC leaves out
# for C++: the same warnings on both compilers, every index and count being
# checked for narrowing, not for its sign.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND VECSPAN_WARNING_FLAGS -Wno-sign-conversion)
endif()
if(VECSPAN_WERROR)
  list(APPEND VECSPAN_WARNING_FLAGS -Werror)
endif()
list(JOIN VECSPAN_WARNING_FLAGS " " VECSPAN_WARNING_FLAGS_STRING)
add_compile_options(${VECSPAN_WARNING_FLAGS})

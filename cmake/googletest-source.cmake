# GoogleTest built from Debian's source package (googletest) with the
# toolchain of this build, for the cross builds, which find no GoogleTest
# package for their target: include() it from the folder whose tests need it.
# Options of GoogleTest's own (gtest_disable_pthreads, ...) are set before.
find_path(VECSPAN_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VECSPAN_GOOGLETEST_SOURCE)
  message(FATAL_ERROR "GoogleTest sources not found in /usr/src/googletest: install Debian's "
                      "googletest package (tools/install-deps does)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Not our code: built without our warning flags, which the folder's targets
# get back afterwards.
get_directory_property(vecspan_our_options COMPILE_OPTIONS)
set(vecspan_their_options ${vecspan_our_options})
list(REMOVE_ITEM vecspan_their_options ${VECSPAN_WARNING_FLAGS})
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${vecspan_their_options}")
add_subdirectory(${VECSPAN_GOOGLETEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${vecspan_our_options}")

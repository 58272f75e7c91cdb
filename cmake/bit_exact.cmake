# Results are compared bit for bit, across builds and hosts: every operation is
# rounded on its own (no fused multiply-add) and nothing is reassociated. The
# flags that ensure it, and those refused, are stated once, in
# engine/bit_exact_flags.mk, which every build reads.
set(bit_exact_file ${CMAKE_CURRENT_LIST_DIR}/../engine/bit_exact_flags.mk)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bit_exact_file})
foreach(name BIT_EXACT_FLAGS UNSAFE_FLAGS)
  file(STRINGS ${bit_exact_file} line REGEX "^${name} *=")
  list(LENGTH line count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${bit_exact_file} needs one ${name} line")
  endif()
  string(REGEX REPLACE "^${name} *= *" "" line "${line}")
  separate_arguments(${name} UNIX_COMMAND "${line}")
endforeach()
add_compile_options(${BIT_EXACT_FLAGS})

foreach(flags_var CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_DEBUG
                  CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_EXE_LINKER_FLAGS
                  CMAKE_SHARED_LINKER_FLAGS CMAKE_MODULE_LINKER_FLAGS)
  separate_arguments(words UNIX_COMMAND "${${flags_var}}")
  foreach(flag ${UNSAFE_FLAGS})
    if(flag IN_LIST words)
      message(FATAL_ERROR "${flags_var} (${${flags_var}}) has ${flag}, which would break "
                          "bit-exact results")
    endif()
  endforeach()
endforeach()

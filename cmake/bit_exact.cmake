# Results are compared bit for bit, across builds and hosts: every operation is
# rounded on its own (no fused multiply-add) and nothing is reassociated.
add_compile_options(-ffp-contract=off -fno-fast-math)

foreach(flags_var CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_DEBUG
                  CMAKE_CXX_FLAGS_RELWITHDEBINFO)
  if("${${flags_var}}" MATCHES "fast-math|Ofast|fp-contract=(fast|on)|-march=native")
    message(FATAL_ERROR "${flags_var} (${${flags_var}}) would break bit-exact results")
  endif()
endforeach()

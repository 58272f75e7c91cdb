# cmake -DPROGRAM=... [-DARGS=...] -DEXIT=REGEX -DOUTPUT=REGEX -P expect-failure.cmake
#
# Passes when PROGRAM (with ARGS) fails in the one way a negative control
# must: its exit status (a number, or CMake's words for a signal, such as
# "Child aborted") matching EXIT, and its output (stdout and stderr) matching
# OUTPUT. A pass, or a failure of another kind, fails the test. The output
# goes to the log either way, so that it shows what failed first.
foreach(variable PROGRAM EXIT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "expect-failure.cmake needs -D${variable}=...")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
message("${output}")
if(NOT status MATCHES "${EXIT}")
  message(FATAL_ERROR "${PROGRAM}: exit status \"${status}\", expected one matching \"${EXIT}\"")
endif()
if(NOT output MATCHES "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM}: failed (\"${status}\") without output matching \"${OUTPUT}\"")
endif()
message("${PROGRAM} failed as expected: exit status \"${status}\"")

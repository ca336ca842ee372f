# Runs an example program under Wine against the interop daemons, by rexec
# (password) and by rsh (reserved port), and checks what it prints.
#   cmake -DWINE=... -DEXE=... -P run_example.cmake
foreach(var RSH_TEST_HOST RSH_TEST_USER RSH_TEST_PASSWORD)
  if("$ENV{${var}}" STREQUAL "")
    if(NOT "$ENV{CI}" STREQUAL "")
      message(FATAL_ERROR "CI must run the example: ${var} is not set")
    endif()
    message("skipped: the daemons are not running (${var} is not set)")
    return()
  endif()
endforeach()

set(command "echo event-driven; echo second line 1>&2")
set(expected "event-driven\nsecond line\n")
foreach(protocol rexec rsh)
  if(protocol STREQUAL "rexec")
    set(ENV{RSH_PASSWORD} "$ENV{RSH_TEST_PASSWORD}")
  else()
    unset(ENV{RSH_PASSWORD})
  endif()
  execute_process(COMMAND ${WINE} ${EXE} $ENV{RSH_TEST_HOST} $ENV{RSH_TEST_USER} "${command}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  string(REPLACE "\r\n" "\n" output "${output}")
  if(NOT result EQUAL 0 OR NOT output STREQUAL expected)
    message(FATAL_ERROR "${protocol}: exit ${result}\noutput:\n${output}\nerrors:\n${errors}")
  endif()
  message("${protocol}: ${output}")
endforeach()

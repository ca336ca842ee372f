# Runs an example program under Wine against the interop daemons, by rexec
# (password) and by rsh (reserved port), and checks its exit code and what
# it prints.
#   cmake -DWINE=... -DEXE=... [-DRUN_COMMAND=...] [-DEXPECTED=regex] [-DRESULT=n]
#         [-DERRORS=regex] [-DPROTOCOLS=rexec] [-DPASSWORD=...] [-DHOSTS=a,b,...] -P run_example.cmake
# RUN_COMMAND is passed after the host and the user ("-" passes none); EXPECTED
# must match the whole standard output (line ends as LF), ERRORS match
# somewhere in standard error. PASSWORD replaces the account's for rexec
# (to see a refusal). HOSTS replaces the host argument (the daemons' host by
# default). The defaults are the event-driven example's.
foreach(var RSH_TEST_HOST RSH_TEST_USER RSH_TEST_PASSWORD)
  if("$ENV{${var}}" STREQUAL "")
    if(NOT "$ENV{CI}" STREQUAL "")
      message(FATAL_ERROR "CI must run the example: ${var} is not set")
    endif()
    message("skipped: the daemons are not running (${var} is not set)")
    return()
  endif()
endforeach()

if(NOT DEFINED RUN_COMMAND)
  set(RUN_COMMAND "echo event-driven; echo second line 1>&2")
  set(EXPECTED "event-driven\nsecond line\n")
endif()
if(NOT DEFINED RESULT)
  set(RESULT 0)
endif()
if(NOT DEFINED PROTOCOLS)
  set(PROTOCOLS rexec rsh)
endif()
if(NOT DEFINED HOSTS)
  set(HOSTS "$ENV{RSH_TEST_HOST}")
endif()
if(NOT DEFINED PASSWORD)
  set(PASSWORD "$ENV{RSH_TEST_PASSWORD}")
endif()
foreach(protocol IN LISTS PROTOCOLS)
  if(protocol STREQUAL "rexec")
    set(ENV{RSH_PASSWORD} "${PASSWORD}")
  else()
    unset(ENV{RSH_PASSWORD})
  endif()
  # The command stays one argument, semicolons and all.
  if(RUN_COMMAND STREQUAL "-")
    execute_process(COMMAND ${WINE} ${EXE} ${HOSTS} $ENV{RSH_TEST_USER}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  else()
    execute_process(COMMAND ${WINE} ${EXE} ${HOSTS} $ENV{RSH_TEST_USER} "${RUN_COMMAND}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  endif()
  string(REPLACE "\r\n" "\n" output "${output}")
  if(NOT result EQUAL RESULT OR NOT output MATCHES "^${EXPECTED}$"
     OR (DEFINED ERRORS AND NOT errors MATCHES "${ERRORS}"))
    message(FATAL_ERROR "${protocol}: exit ${result} (expected ${RESULT})\noutput:\n${output}\nerrors:\n${errors}")
  endif()
  message("${protocol}: exit ${result}\n${output}")
endforeach()

# cmake -DCOMPILER=<cc> "-DFLAGS=<flag;...>" "-DMODES=<mode;...>" -DINCLUDE=<dir>
#       "-DFILES=<file;...>" -P check_header.cmake
# Compiles every file in every mode (a mode is a |-separated list of flags,
# such as "-x|c|-std=c89|-DUNICODE"); a warning counts as a failure.
# Fails listing each combination that did not compile cleanly.
cmake_minimum_required(VERSION 3.25)
set(failures "")
set(count 0)
foreach(file IN LISTS FILES)
  foreach(mode IN LISTS MODES)
    string(REPLACE "|" ";" mode_flags "${mode}")
    execute_process(
      COMMAND ${COMPILER} ${mode_flags} ${FLAGS} -fsyntax-only -I${INCLUDE} ${file}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    math(EXPR count "${count} + 1")
    if(NOT status EQUAL 0 OR NOT "${err}" STREQUAL "")
      get_filename_component(name ${file} NAME)
      list(APPEND failures "${name} [${mode_flags}]")
      message("---- ${name} [${mode_flags}]\n${err}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the header did not compile cleanly in:\n  ${text}")
endif()
message(STATUS "${count} compilations clean")

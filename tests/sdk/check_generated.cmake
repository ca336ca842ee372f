# cmake -DPYTHON=<python3> -DSOURCE=<repository> -DOUT=<scratch dir> -P check_generated.cmake
# The files derived from buildtools/errgen/errors.tsv are committed: regenerating
# them must change nothing.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SOURCE}/buildtools/errgen/gen_errors.py ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gen_errors.py failed")
endif()
set(stale "")
foreach(file src/rsh/dll/resources/messages.mc include/vmrsherr.h tests/frame/error_texts.inc
             src/rsh/dll/resources/vmrsherr.idl)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${file} ${SOURCE}/${file} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND stale ${file})
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "out of date with errors.tsv (run buildtools/errgen/gen_errors.py): ${stale}")
endif()

# cmake -DOBJDUMP=<objdump> -DNM=<nm> -DDLL=<VMRSHV11.dll> -DCORE=<librshcore.a>
#       -DEXPECTED=<exports.txt> -P check_exports.cmake
# The DLL exports exactly the expected names. A name the library's code
# does not define yet (its part is being built elsewhere) is reported as
# not built yet and the test is skipped; every name the code defines must
# be exported, and nothing else may be.
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${EXPECTED} expected REGEX "^Rsh")
list(LENGTH expected expected_count)

include(${CMAKE_CURRENT_LIST_DIR}/dll_exports.cmake)
rsh_dll_exports(${OBJDUMP} ${DLL} exported)

execute_process(COMMAND ${NM} -g --defined-only ${CORE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${CORE} failed")
endif()
string(REGEX MATCHALL " T Rsh[A-Za-z0-9_]+" defined "${symbols}")
list(TRANSFORM defined REPLACE "^ T " "")
list(REMOVE_DUPLICATES defined)

set(problems "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected)
    list(APPEND problems "exported but not a function of the library: ${name}")
  endif()
endforeach()
foreach(name IN LISTS defined)
  if(NOT name IN_LIST expected)
    list(APPEND problems "defined with C linkage but not a function of the library: ${name}")
  elseif(NOT name IN_LIST exported)
    list(APPEND problems "defined but missing from VMRSHV11.def: ${name}")
  endif()
endforeach()
set(pending "")
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported AND NOT name IN_LIST defined)
    list(APPEND pending ${name})
  endif()
endforeach()

list(LENGTH exported exported_count)
message(STATUS "${exported_count} of ${expected_count} functions exported")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "export table:\n  ${text}")
endif()
if(pending)
  list(JOIN pending " " text)
  message("not built yet: ${text}")
endif()

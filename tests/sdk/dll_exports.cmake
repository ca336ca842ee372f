# rsh_dll_exports(<objdump> <dll> <out-var>): the names a DLL exports, read
# from its export table. Included by the check scripts.
function(rsh_dll_exports objdump dll out)
  execute_process(COMMAND ${objdump} -p ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${objdump} -p ${dll} failed")
  endif()
  # Square brackets would confuse CMake's lists: take them out first.
  string(REGEX REPLACE "[][]" "|" dump "${dump}")
  string(REGEX MATCH "\\|Ordinal/Name Pointer\\| Table[^\n]*\n(([ \t]+\\|[ 0-9]+\\| [^\n]+\n)*)" table "${dump}")
  string(REGEX MATCHALL "\\| [A-Za-z_0-9@]+" names "${CMAKE_MATCH_1}")
  list(TRANSFORM names REPLACE "^\\| " "")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

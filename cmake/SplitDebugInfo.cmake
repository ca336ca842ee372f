# rsh_split_debug_info(<target>)
#
# Moves the DWARF sections of a shipped binary into <file>.debug beside it,
# linked back by .gnu_debuglink (gdb finds them there). PE files keep their
# sections at a 512-byte alignment, so Wine copies every section into memory
# when it loads a program rather than mapping it: megabytes of debug
# sections cost each start of vmrsh several milliseconds. Builds without
# debug information are left alone.
function(rsh_split_debug_info target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

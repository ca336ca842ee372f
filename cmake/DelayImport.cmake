# rsh_delay_import(<target> <dll> <function>...)
#
# Links <target> so that <dll> is loaded on the first call of one of the
# functions named, rather than when the program starts. The window system's
# library costs a Wine process some 10 ms to load and start, which a client
# that never opens a window should not pay. A function of <dll> not named
# here is still imported the usual way (and the tests of the import tables
# then fail), so the list must name every one the target calls.
function(rsh_delay_import target dll)
  string(MAKE_C_IDENTIFIER "${target}_${dll}" stem)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${stem}_delay.def)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${stem}_delay.a)
  list(JOIN ARGN "\n" exports)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${dll}\nEXPORTS\n${exports}\n" @ONLY)
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll} --output-delaylib ${lib}
    DEPENDS ${def}
    COMMENT "Delay-import library for ${dll} (${target})"
    VERBATIM)
  add_custom_target(${stem}_delay DEPENDS ${lib})
  add_dependencies(${target} ${stem}_delay)
  # Before the toolchain's own import library, which the linker adds last.
  target_link_libraries(${target} PRIVATE ${lib})
endfunction()

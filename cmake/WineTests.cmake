# Test programs are Windows executables; CTest runs them under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR) in a prefix kept inside the build tree.
# One persistent wineserver runs from the setup fixture, before any other
# Wine command, to the cleanup fixture: programs neither pay Wine's start-up
# nor meet a server that is shutting down. One CTest entry is registered per
# program or suite.

set(RSH_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(RSH_WINE_ENV "WINEPREFIX=${RSH_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME wine_prefix_setup
  COMMAND ${CMAKE_COMMAND} -E env ${RSH_WINE_ENV} sh ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh setup)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
add_test(NAME wine_prefix_stop
  COMMAND ${CMAKE_COMMAND} -E env ${RSH_WINE_ENV} sh ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

# Links GoogleTest from Debian's sources, built with the same toolchain.
if(NOT TARGET gtest_main)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# rsh_wine_test(<name> COMMAND <args...> [WORKING_DIRECTORY dir] [ENV k=v...] [TIMEOUT s])
function(rsh_wine_test name)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY;TIMEOUT" "COMMAND;ENV;LABELS" ${ARGN})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${RSH_WINE_ENV};${ARG_ENV}"
    FIXTURES_REQUIRED wine
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    # Wine's debugger takes over a program that crashes, prints the crash
    # and may let the program end with 0: the crash itself must fail the test.
    FAIL_REGULAR_EXPRESSION "Unhandled exception: |wine: Unhandled |\\[  FAILED  \\]")
  # A test program must also reach its end: one that dies quietly (a heap
  # that is corrupt, a thread that ends the process) never says it passed.
  list(GET ARG_COMMAND 0 program)
  if(TARGET ${program})
    get_target_property(gtest ${program} RSH_GTEST)
    if(gtest)
      set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test")
    endif()
  endif()
endfunction()

# rsh_gtest_executable(<target> SOURCES ... [LIBS ...])
function(rsh_gtest_executable target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES RSH_GTEST TRUE)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Header-only test support (session_access.h) is there for every program.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # -Wno-restrict: GCC 12 reports a false overlap in std::string
  # concatenation at -O2 and above (GCC bug 105329).
  target_compile_options(${target} PRIVATE ${RSH_WARNING_FLAGS} -Wno-conversion -Wno-restrict)
  target_link_options(${target} PRIVATE ${RSH_STATIC_RUNTIME})
endfunction()

# cmake -DCPACK=<cpack> -DCPACK_CONFIG=<CPackConfig.cmake> -DZIP_NAME=<name>
#       -DWORK=<scratch dir> -DCONSUMER=<source dir> -DTOOLCHAIN=<file> -DWINE=<wine>
#       -P check_consumer.cmake
# Packs the SDK zip, unpacks it, checks its layout, then configures, builds
# and runs (under Wine) a small project that consumes it with find_package.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
run(${CPACK} --config ${CPACK_CONFIG} -B ${WORK}/package)
set(zip ${WORK}/package/${ZIP_NAME}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}")
endif()
run(${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zip})
set(sdk ${WORK}/unpacked/${ZIP_NAME})

set(missing "")
foreach(file bin/VMRSHV11.dll bin/VMTRCV11.DLL bin/vmrsh.exe bin/vmrcp.exe lib/libVMRSHV11.dll.a lib/VMRSHV11.lib
             lib/cmake/VmRsh/VmRshConfig.cmake lib/cmake/VmRsh/VmRshConfigVersion.cmake
             include/vmrshv11.h include/vmrsherr.h share/vmrsh/VMRSHV11.tlb
             share/doc/vmrsh/api.md share/doc/vmrsh/getting-started.md share/doc/vmrsh/trace.md)
  if(NOT EXISTS ${sdk}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the SDK lacks: ${missing}")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${sdk})
run(${CMAKE_COMMAND} --build ${WORK}/build)
foreach(dll VMRSHV11.dll VMTRCV11.DLL)
  if(NOT EXISTS ${WORK}/build/${dll})
    message(FATAL_ERROR "${dll} was not copied beside the program ($<TARGET_RUNTIME_DLLS> lacks it)")
  endif()
endforeach()
run(${WINE} ${WORK}/build/consumer.exe)
message(STATUS "${output}")
if(NOT output MATCHES "Velmora Remote Command Library 11.0.2218" OR NOT output MATCHES "tracing starts"
   OR NOT output MATCHES "consumer ok")
  message(FATAL_ERROR "unexpected output:\n${output}")
endif()

# A cross toolchain that searches packages only under its root path
# (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) does not find the SDK through
# CMAKE_PREFIX_PATH; VmRsh_DIR, or the mode BOTH, finds it, as
# docs/getting-started.md says.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/only -G "Unix Makefiles"
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${sdk} -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY the SDK was found through CMAKE_PREFIX_PATH: "
                      "the getting-started page says otherwise")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/only-dir -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DVmRsh_DIR=${sdk}/lib/cmake/VmRsh)
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/only-both -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH -DCMAKE_PREFIX_PATH=${sdk})


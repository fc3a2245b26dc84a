# Run by CTest (cmake -P): installs FSSCAN_BUILD_DIR into a fresh prefix under
# WORK_DIR, builds the outside project OUTSIDE_SOURCE_DIR against it with the
# build's own sanitizer flags (OUTSIDE_FLAGS), and runs both of its programs.
foreach(var FSSCAN_BUILD_DIR WORK_DIR OUTSIDE_SOURCE_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstallCheck.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${ARGN}\n${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${FSSCAN_BUILD_DIR} --prefix ${prefix})
string(REPLACE ";" " " flags "${OUTSIDE_FLAGS}")
# Only the install prefix may be searched, not the build tree's package registry.
set(ENV{PKG_CONFIG_PATH} "")
file(GLOB_RECURSE pc_files ${prefix}/*/fsscan.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no fsscan.pc installed under ${prefix}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(${CMAKE_COMMAND} -S ${OUTSIDE_SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_EXE_LINKER_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${build})
run(${build}/with_package)
# pkg-config gives no run path; the installed library folder is the one to load.
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${lib_dir}")
run(${build}/with_pkgconfig)

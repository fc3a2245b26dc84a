# One GoogleTest program per folder under tests/ (test_<folder>), every .cpp
# below the folder but those of its modules/ folder: each of those is a
# library of its own that the tests load at run time (dlopen), named
# lib<file name>.so and built beside the program, whose folder the tests find
# in FSSCAN_TEST_MODULES_DIR. A module is built by the same compiler and
# standard library as the library, so C++ types may cross dlopen. Suites whose names end in "MT" run several threads at once:
# their tests carry the CTest label "multithreaded", which the ThreadSanitizer
# step of CI runs (ctest -L multithreaded). fsscan_mt_tests builds the programs
# that hold such a suite.
#
# The ThreadSanitizer build (FSSCAN_TSAN) runs only those suites, so there a
# program is made of the folder's files that hold an MT suite and of those that
# hold no test at all (the folder's shared helpers): the other test files are
# not compiled. scripts/tsan checks that it runs the same multithreaded tests
# as the full programs of build/asan.
find_package(GTest REQUIRED)
include(GoogleTest)

set(_fsscan_suite_regex "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
set(_fsscan_mt_suite_regex "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]*MT,")
# Suites whose names end in "Slow" (or "SlowMT") wait out real time limits of
# a minute or more: their tests also carry the label "slow" (ctest -LE slow
# leaves them out of a quick local run; CI runs them with the others). Their
# cost starts them first where CTest has no times of its own yet (a fresh
# clone), so that the longest waits do not come at the run's end.
set(_fsscan_slow_suite_regex "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]*Slow(MT)?,")

# The headers that nearly every test file includes, compiled once for all the
# programs: GoogleTest, the Boost pointers and the standard library.
set(FSSCAN_TEST_PCH_HEADERS
  <gtest/gtest.h> <boost/shared_ptr.hpp> <boost/make_shared.hpp>
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
  <list> <map> <memory> <mutex> <set> <string> <thread> <utility> <vector>)
# The platform's lock files go under the installation's base folder; tests
# keep theirs in the build folder, never in the machine's installation.
set(_fsscan_test_environment "ZUSDK_BASE_DIR=${CMAKE_BINARY_DIR}/zusdk-base")
set(_fsscan_test_libraries fsscan zusdk_testing GTest::gtest GTest::gmock GTest::gtest_main)
if(TARGET fsscan_mainroad)
  list(APPEND _fsscan_test_libraries fsscan_mainroad)
endif()
# A target of its own holds the precompiled header, so that every test
# program reuses it whatever its folders. It compiles as a program does
# (-fPIE, not a library's -fPIC, else the header does not fit), and being no
# program it need not wait for the libraries to link: the test files compile
# beside the library's.
set(_fsscan_test_pch_source ${CMAKE_CURRENT_BINARY_DIR}/fsscan_test_pch.cpp)
if(NOT EXISTS ${_fsscan_test_pch_source})
  file(WRITE ${_fsscan_test_pch_source} "// holds the precompiled header of the test programs\n")
endif()
add_library(fsscan_test_pch OBJECT ${_fsscan_test_pch_source})
set_target_properties(fsscan_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(fsscan_test_pch PRIVATE -fPIE ${FSSCAN_TEST_COMPILE_OPTIONS})
# ccache can hand out a clang precompiled header only when it holds no time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(fsscan_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endif()
target_link_libraries(fsscan_test_pch PRIVATE ${_fsscan_test_libraries})
target_precompile_headers(fsscan_test_pch PRIVATE ${FSSCAN_TEST_PCH_HEADERS})

add_custom_target(fsscan_mt_tests)

# FSSCAN_TEST_COMPILE_OPTIONS (the sanitizer builds' -O0) applies to every
# test file but these, whose own code does most of their tests' work: they
# keep the build type's options, and so compile without the precompiled
# header, which has the others'.
set(_fsscan_test_busy_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/longpath/RestoreAdversaryTest.cpp)

# Stand-ins that tests load into processes of their own (sdk/testing/modules):
# a GPFS library, a "libacl.so.1" without acl_get_fd (found through
# LD_LIBRARY_PATH, with acl_get_fd preloaded from another library) and an
# LD_PRELOAD shim over the attribute and flag calls.
# Tests find them under ZUTEST_MODULE_DIR.
set(ZUTEST_MODULE_DIR ${CMAKE_BINARY_DIR}/testmodules)
add_library(zutest_gpfs MODULE ${CMAKE_CURRENT_SOURCE_DIR}/sdk/testing/modules/GpfsStandIn.cpp)
set_target_properties(zutest_gpfs PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUTEST_MODULE_DIR} OUTPUT_NAME gpfs)
add_library(zutest_acl_noget MODULE ${CMAKE_CURRENT_SOURCE_DIR}/sdk/testing/modules/AclWithoutGetFd.cpp)
set_target_properties(zutest_acl_noget PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUTEST_MODULE_DIR}/acl-without-get-fd
                      OUTPUT_NAME acl PREFIX lib SUFFIX .so.1)
target_link_options(zutest_acl_noget PRIVATE -Wl,-soname,libacl.so.1
                    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/sdk/testing/modules/AclWithoutGetFd.map)
add_library(zutest_acl_getfd MODULE ${CMAKE_CURRENT_SOURCE_DIR}/sdk/testing/modules/AclGetFdElsewhere.cpp)
set_target_properties(zutest_acl_getfd PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUTEST_MODULE_DIR} OUTPUT_NAME aclgetfd)
add_library(zutest_xattrshim MODULE ${CMAKE_CURRENT_SOURCE_DIR}/sdk/testing/modules/XattrShim.cpp)
set_target_properties(zutest_xattrshim PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZUTEST_MODULE_DIR} OUTPUT_NAME xattrshim)
target_link_libraries(zutest_xattrshim PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(zusdk_testing zutest_gpfs zutest_acl_noget zutest_acl_getfd zutest_xattrshim)
target_compile_definitions(zusdk_testing PUBLIC ZUTEST_MODULE_DIR="${ZUTEST_MODULE_DIR}")
file(GLOB test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
foreach(dir ${test_dirs})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER test_sources EXCLUDE REGEX "^${dir}/modules/")
  if(NOT test_sources)
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  set(program test_${name})

  # The sources are read again at every configure (scripts/test configures
  # before each build), so a new MT suite is picked up by the next run.
  set(mt_sources)
  set(helper_sources)
  foreach(src ${test_sources})
    file(STRINGS ${src} mt_suites REGEX "${_fsscan_mt_suite_regex}")
    file(STRINGS ${src} suites REGEX "${_fsscan_suite_regex}")
    if(mt_suites)
      list(APPEND mt_sources ${src})
    elseif(NOT suites)
      list(APPEND helper_sources ${src})
    endif()
  endforeach()
  if(FSSCAN_TSAN)
    if(NOT mt_sources)
      continue()
    endif()
    set(test_sources ${mt_sources} ${helper_sources})
  endif()

  add_executable(${program} ${test_sources})
  if(FSSCAN_TEST_COMPILE_OPTIONS)
    foreach(src ${test_sources})
      if(src IN_LIST _fsscan_test_busy_sources)
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      else()
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${FSSCAN_TEST_COMPILE_OPTIONS})
      endif()
    endforeach()
  endif()
  target_link_libraries(${program} PRIVATE ${_fsscan_test_libraries})
  target_precompile_headers(${program} REUSE_FROM fsscan_test_pch)
  file(GLOB module_sources CONFIGURE_DEPENDS ${dir}/modules/*.cpp)
  set(modules_dir ${CMAKE_CURRENT_BINARY_DIR}/test_modules/${name})
  target_compile_definitions(${program} PRIVATE FSSCAN_TEST_MODULES_DIR="${modules_dir}")
  foreach(module_src ${module_sources})
    get_filename_component(module ${module_src} NAME_WE)
    set(module_target ${program}_module_${module})
    add_library(${module_target} MODULE ${module_src})
    target_link_libraries(${module_target} PRIVATE fsscan)
    set_target_properties(${module_target} PROPERTIES OUTPUT_NAME ${module} PREFIX "lib" SUFFIX ".so"
                          LIBRARY_OUTPUT_DIRECTORY ${modules_dir})
    add_dependencies(${program} ${module_target})
  endforeach()
  if(mt_sources)
    add_dependencies(fsscan_mt_tests ${program})
  endif()
  set(slow_suites)
  foreach(src ${test_sources})
    file(STRINGS ${src} src_slow_suites REGEX "${_fsscan_slow_suite_regex}")
    list(APPEND slow_suites ${src_slow_suites})
  endforeach()
  if(slow_suites)
    gtest_discover_tests(${program} TEST_FILTER "*MT.*:*MT/*-*SlowMT.*:*SlowMT/*" TEST_LIST ${program}_mt_tests
                         DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment} LABELS multithreaded)
    gtest_discover_tests(${program} TEST_FILTER "-*MT.*:*MT/*:*Slow.*:*Slow/*" TEST_LIST ${program}_tests
                         DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment})
    gtest_discover_tests(${program} TEST_FILTER "*SlowMT.*:*SlowMT/*" TEST_LIST ${program}_slow_mt_tests
                         DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment} LABELS multithreaded
                         COST 60)
    # Discovery passes a property's value on as separate words, so the
    # second label of these tests is set once CTest has read their list.
    set(slow_labels_script ${CMAKE_CURRENT_BINARY_DIR}/${program}_slow_labels.cmake)
    file(WRITE ${slow_labels_script}
         "foreach(t IN LISTS ${program}_slow_mt_tests)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"multithreaded;slow\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${slow_labels_script})
    gtest_discover_tests(${program} TEST_FILTER "*Slow.*:*Slow/*" TEST_LIST ${program}_slow_tests
                         DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment} LABELS slow COST 60)
    continue()
  endif()
  gtest_discover_tests(${program} TEST_FILTER "*MT.*:*MT/*" TEST_LIST ${program}_mt_tests
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment} LABELS multithreaded)
  gtest_discover_tests(${program} TEST_FILTER "-*MT.*:*MT/*" TEST_LIST ${program}_tests
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment})
endforeach()

# The C library's fault interposer (tests/filemeta) fails the result file's
# flock calls too. The ThreadSanitizer build compiles none of the tests that
# arm it.
if(TARGET test_platform AND NOT FSSCAN_TSAN)
  target_sources(test_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/filemeta/CLibraryFault.cpp)
endif()

# An outside project built against `cmake --install` of this build in a
# temporary prefix, once through find_package(fsscan) and once through
# pkg-config; it runs both programs.
add_test(NAME install.OutsideProjectFindsTheLibrary
         COMMAND ${CMAKE_COMMAND}
                 -DFSSCAN_BUILD_DIR=${CMAKE_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installcheck
                 -DOUTSIDE_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/cmake/installcheck
                 "-DOUTSIDE_FLAGS=${FSSCAN_SANITIZER_FLAGS}"
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/InstallCheck.cmake)
set_tests_properties(install.OutsideProjectFindsTheLibrary PROPERTIES TIMEOUT 600 ENVIRONMENT ${_fsscan_test_environment} RUN_SERIAL TRUE)

# One GoogleTest program per folder under tests/ (test_<folder>), every .cpp
# below the folder. Suites whose names end in "MT" run several threads at once:
# their tests carry the CTest label "multithreaded", which the ThreadSanitizer
# step of CI runs (ctest -L multithreaded). fsscan_mt_tests builds the programs
# that hold such a suite.
find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(fsscan_mt_tests)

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
  if(NOT test_sources)
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  set(program test_${name})
  add_executable(${program} ${test_sources})
  target_link_libraries(${program} PRIVATE fsscan zusdk_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET fsscan_mainroad)
    target_link_libraries(${program} PRIVATE fsscan_mainroad)
  endif()
  gtest_discover_tests(${program} TEST_FILTER "*MT.*:*MT/*" TEST_LIST ${program}_mt_tests
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 LABELS multithreaded)
  gtest_discover_tests(${program} TEST_FILTER "-*MT.*:*MT/*" TEST_LIST ${program}_tests
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)

  # The sources are read again at every configure (scripts/test configures
  # before each build), so a new MT suite is picked up by the next run.
  foreach(src ${test_sources})
    file(STRINGS ${src} mt_suites REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]*MT,")
    if(mt_suites)
      add_dependencies(fsscan_mt_tests ${program})
      break()
    endif()
  endforeach()
endforeach()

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
set_tests_properties(install.OutsideProjectFindsTheLibrary PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

# One GoogleTest program per folder under tests/ (test_<folder>), every .cpp
# below the folder but those of its modules/ folder: each of those is a
# library of its own that the tests load at run time (dlopen), named
# lib<file name>.so and built beside the program, whose folder the tests find
# in FSSCAN_TEST_MODULES_DIR. A module is built by the same compiler and
# standard library as the library, so C++ types may cross dlopen. Suites whose names end in "MT" run several threads at once:
# their tests carry the CTest label "multithreaded", which the ThreadSanitizer
# step of CI runs (ctest -L multithreaded). fsscan_mt_tests builds the programs
# that hold such a suite.
find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(fsscan_mt_tests)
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
  add_executable(${program} ${test_sources})
  target_link_libraries(${program} PRIVATE fsscan zusdk_testing GTest::gtest GTest::gmock GTest::gtest_main)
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

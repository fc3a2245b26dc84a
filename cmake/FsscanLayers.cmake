# One CMake target per directory, so that the layers cannot be crossed.
#
# Each sdk/<library>/CMakeLists.txt holds one call
#     zusdk_library(<library> [DEPENDS <library|Pkg::target>...] [PRIVATE <library|Pkg::target>...])
# and each src/<subsystem>/CMakeLists.txt one call
#     fsscan_layer(<subsystem> [DEPENDS <subsystem|library|Pkg::target>...] [PRIVATE ...])
#
# DEPENDS are the layers and packages that the directory's headers include;
# PRIVATE those that only its .cpp files use. The directory's sources are every
# .cpp below it (Unix/ too); without any it is a header-only layer.
#
# A layer compiles against a view of the include roots that holds only its own
# folder and those of the layers it names (and what they name in DEPENDS), so
# an include of a layer it did not name, or of a higher one, does not build. A
# subsystem may name only lower subsystems (FSSCAN_SUBSYSTEMS gives the order)
# and sdk libraries; an sdk library only other sdk libraries.
#
# Every sdk library ends up in libzusdk.so and every subsystem in libfsscan.so
# (object libraries), so process-wide singletons exist once.

# The subsystems in their order: a subsystem uses only those before it.
set(FSSCAN_SUBSYSTEMS
  pathcache collect dirchange collectset jobstate content filters flatindex indexbrowse trueup contentindex filemeta replication platform)

function(_fsscan_add_layer kind name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${kind}/${name}: unknown arguments ${arg_UNPARSED_ARGUMENTS} (use DEPENDS and PRIVATE)")
  endif()
  get_filename_component(dir_name "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(NOT dir_name STREQUAL name)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: the layer is named after its folder, not '${name}'")
  endif()

  if(kind STREQUAL "src")
    set(target fsscan_${name})
    list(FIND FSSCAN_SUBSYSTEMS ${name} own_rank)
    if(own_rank EQUAL -1)
      message(FATAL_ERROR "src/${name}: add '${name}' to FSSCAN_SUBSYSTEMS in cmake/FsscanLayers.cmake, in subsystem order")
    endif()
  else()
    set(target zusdk_${name})
  endif()

  # Names of layers become their targets; Pkg::target names pass unchanged.
  foreach(scope DEPENDS PRIVATE)
    set(resolved_${scope})
    foreach(dep IN LISTS arg_${scope})
      if(dep MATCHES "::")
        list(APPEND resolved_${scope} ${dep})
      elseif(kind STREQUAL "src" AND IS_DIRECTORY "${fsscan_SOURCE_DIR}/src/${dep}")
        list(FIND FSSCAN_SUBSYSTEMS ${dep} dep_rank)
        if(dep_rank EQUAL -1 OR NOT dep_rank LESS own_rank)
          message(FATAL_ERROR "src/${name} may not depend on src/${dep}: a subsystem uses only lower subsystems (${FSSCAN_SUBSYSTEMS})")
        endif()
        list(APPEND resolved_${scope} fsscan_${dep})
      elseif(IS_DIRECTORY "${fsscan_SOURCE_DIR}/sdk/${dep}" AND NOT dep STREQUAL "testing" AND NOT dep STREQUAL "plugins")
        list(APPEND resolved_${scope} zusdk_${dep})
      else()
        message(FATAL_ERROR "${kind}/${name}: '${dep}' is no layer it may use (sdk libraries never use src/)")
      endif()
    endforeach()
  endforeach()

  # The include view: <binary>/layers/<target>/<name> -> this folder.
  set(view "${fsscan_BINARY_DIR}/layers/${target}")
  file(MAKE_DIRECTORY "${view}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${view}/${name}" SYMBOLIC)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_compile_options(${target} PRIVATE ${FSSCAN_LAYER_OPTIONS})
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${view}>")
    target_link_libraries(${target} PUBLIC ${resolved_DEPENDS} PRIVATE ${resolved_PRIVATE})
  else()
    if(resolved_PRIVATE)
      message(FATAL_ERROR "${kind}/${name}: a header-only layer has no PRIVATE dependencies")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "$<BUILD_INTERFACE:${view}>")
    target_link_libraries(${target} INTERFACE ${resolved_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY FSSCAN_LAYERS_${kind} ${target})

  if(kind STREQUAL "src")
    set(include_root fsscan)
  else()
    set(include_root zusdk)
  endif()
  install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${include_root}/${name}"
          COMPONENT fsscan_development FILES_MATCHING PATTERN "*.h")
endfunction()

function(zusdk_library name)
  _fsscan_add_layer(sdk ${name} ${ARGN})
endfunction()

function(fsscan_layer name)
  _fsscan_add_layer(src ${name} ${ARGN})
endfunction()

# Adds every folder of <root> (src or sdk) as a layer; a folder without its
# CMakeLists.txt is an error, so that no directory is left out of the build.
function(fsscan_add_layers root)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${fsscan_SOURCE_DIR}/${root}/*")
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    # sdk/testing is linked into tests only; sdk/plugins holds libraries
    # loaded at run time, each built by its own CMakeLists.txt.
    if(NOT IS_DIRECTORY "${entry}" OR (root STREQUAL "sdk" AND (name STREQUAL "testing" OR name STREQUAL "plugins")))
      continue()
    endif()
    if(NOT EXISTS "${entry}/CMakeLists.txt")
      if(root STREQUAL "src")
        set(call "fsscan_layer(${name} DEPENDS ...)")
      else()
        set(call "zusdk_library(${name} DEPENDS ...)")
      endif()
      message(FATAL_ERROR "${root}/${name} has no CMakeLists.txt: add one holding ${call} (see README.md)")
    endif()
    add_subdirectory("${entry}")
  endforeach()
endfunction()

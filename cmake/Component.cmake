# zorvyn_component(<name> [SOURCES <files...>] [DEPS <targets...>])
# Makes the static library zorvyn_<name>; headers are included as "<component>/<file>.h".
# Without SOURCES, every .cpp below the component's folder is built.
# Components register themselves so tests, benchmarks and the executable can link them all.
function(zorvyn_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_library(zorvyn_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zorvyn_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(zorvyn_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZORVYN_COMPONENTS zorvyn_${name})
endfunction()

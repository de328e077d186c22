# zorvyn_component(<name> SOURCES <files...> [DEPS <targets...>])
# Makes the static library zorvyn_<name>; every component includes headers as "<component>/<file>.h".
# Components register themselves so tests can link them all.
function(zorvyn_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zorvyn_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zorvyn_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(zorvyn_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZORVYN_COMPONENTS zorvyn_${name})
endfunction()

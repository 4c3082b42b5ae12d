# kr_library(<target> <folder> [EXCLUDE <regex>...] [DEPS <targets>...])
# A static library made of every .cpp/.c under <folder>. A folder that has no
# sources yet becomes an interface library, so that later code can be added
# without touching this file.
function(kr_library target folder)
  cmake_parse_arguments(KL "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  foreach(rx IN LISTS KL_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${KR_WARNINGS})
    target_link_libraries(${target} PUBLIC ${KL_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${KL_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KR_LIBRARIES ${target})
endfunction()

# kr_layers(<table>): one library kr_<folder> per line of the layer table
# (cmake/layers.txt), linked to the libraries of the folders the line names.
function(kr_layers table)
  file(STRINGS ${table} lines REGEX "^[a-z]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields folder layer)
    set(deps)
    foreach(dep IN LISTS fields)
      list(APPEND deps kr_${dep})
    endforeach()
    if(folder STREQUAL "runtime")
      list(APPEND deps Threads::Threads)
    endif()
    # A folder's main.cpp is a program's; its gtk/ part is linked only by
    # programs with a desktop face (kr_<folder>_gtk, see controller/), its
    # audio/ part only by the layers that play sound (kr_<folder>_audio, see
    # cmake/KrDependencies.cmake).
    kr_library(kr_${folder} ${folder} EXCLUDE "^${CMAKE_SOURCE_DIR}/${folder}/main\\.cpp$"
               "^${CMAKE_SOURCE_DIR}/${folder}/gtk/" "^${CMAKE_SOURCE_DIR}/${folder}/audio/" DEPS ${deps})
  endforeach()
endfunction()

# kr_link(<target> <deps>...): an extra link dependency, public for static
# libraries and interface for empty ones.
function(kr_link target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} PUBLIC ${ARGN})
  endif()
endfunction()

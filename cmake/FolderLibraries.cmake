# Libraries made of chosen folders of one source tree, and the check that their includes follow
# their links. Included where such libraries are defined (core/).

# quillane_folders_library(NAME FOLDERS folder... DEPS ...): one static library from the
# .cpp/.h files directly in each listed folder (relative to the current one, "." for the folder
# itself), so one source tree can hold several libraries. Headers are included as
# "folder/Header.h" from the repository root. Records the library's folders and its links for
# quillane_include_graph().
function(quillane_folders_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS" ${ARGN})
  set(sources)
  set(folders)
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
    list(APPEND sources ${found})
    get_filename_component(path "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" ABSOLUTE)
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${path}")
    list(APPEND folders "${path}")
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(COMMAND quillane_compile_in_batches)
    quillane_compile_in_batches(${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLANE_FOLDER_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY QUILLANE_FOLDERS_${name} ${folders})
  set_property(GLOBAL PROPERTY QUILLANE_DEPS_${name} ${ARG_DEPS})
endfunction()

# quillane_include_graph(NAME): a build step (and a test of the same name) that fails when a
# source of a folder library includes a header of a folder library it does not link, directly
# or through the libraries it links. Call it after the libraries are defined.
function(quillane_include_graph name)
  get_property(libraries GLOBAL PROPERTY QUILLANE_FOLDER_LIBRARIES)
  set(graph "")
  set(all_sources "")
  foreach(library IN LISTS libraries)
    # Folders this library may include: its own and those of every library it reaches.
    set(reached ${library})
    set(pending ${library})
    while(pending)
      list(POP_FRONT pending current)
      get_property(deps GLOBAL PROPERTY QUILLANE_DEPS_${current})
      foreach(dep IN LISTS deps)
        if(dep IN_LIST libraries AND NOT dep IN_LIST reached)
          list(APPEND reached ${dep})
          list(APPEND pending ${dep})
        endif()
      endforeach()
    endwhile()
    set(allowed "")
    foreach(lib IN LISTS reached)
      get_property(folders GLOBAL PROPERTY QUILLANE_FOLDERS_${lib})
      list(APPEND allowed ${folders})
    endforeach()
    get_property(folders GLOBAL PROPERTY QUILLANE_FOLDERS_${library})
    foreach(folder IN LISTS folders)
      string(APPEND graph "list(APPEND QUILLANE_CHECKED_FOLDERS \"${folder}\")\n")
      string(APPEND graph "set(\"QUILLANE_LIBRARY_${folder}\" ${library})\n")
      string(APPEND graph "set(\"QUILLANE_ALLOWED_${folder}\" \"${allowed}\")\n")
      file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/${folder}/*.h")
      list(APPEND all_sources ${found})
    endforeach()
  endforeach()
  set(graph_file "${CMAKE_BINARY_DIR}/${name}.cmake")
  file(GENERATE OUTPUT "${graph_file}" CONTENT "${graph}")
  set(check ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DGRAPH=${graph_file}
    -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${name}.stamp"
    COMMAND ${check}
    COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/${name}.stamp"
    DEPENDS ${all_sources} "${graph_file}" "${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake"
    COMMENT "Checking includes against the library graph"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${CMAKE_BINARY_DIR}/${name}.stamp")
  foreach(library IN LISTS libraries)
    add_dependencies(${library} ${name})
  endforeach()
  set_property(GLOBAL PROPERTY QUILLANE_INCLUDE_CHECK_${name} "${check}")
endfunction()

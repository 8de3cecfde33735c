# quillane_library(NAME folder DEPS ...): one static library per source folder, built from
# every .cpp/.h file in it, included as "folder/Header.h" from the repository root.
function(quillane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  # A folder's main.cpp is its program's entry, not part of the library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quillane_compile_in_batches(${name})
  # Recorded for the include check (quillane_include_graph); an interface library such as
  # quillane_core counts as the libraries it stands for.
  set(graph_deps "")
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(type ${dep} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
        list(APPEND graph_deps ${links})
        continue()
      endif()
    endif()
    list(APPEND graph_deps ${dep})
  endforeach()
  set(folders "")
  foreach(source IN LISTS sources)
    get_filename_component(dir "${source}" DIRECTORY)
    file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
    list(APPEND folders "${dir}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL APPEND PROPERTY QUILLANE_FOLDER_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY QUILLANE_FOLDERS_${name} ${folders})
  set_property(GLOBAL PROPERTY QUILLANE_DEPS_${name} ${graph_deps})
endfunction()

# quillane_tests(NAME DEPS ... [CASE_SUITES suite...]): one GoogleTest program from every .cpp in
# the current folder. The cases of a suite named in CASE_SUITES run as tests of their own, side
# by side, where the suite as one process would take much of the whole run.
function(quillane_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;CASE_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quillane_testsupport GTest::gtest GTest::gmock)
  quillane_compile_in_batches(${name})
  quillane_suite_tests(${name} ${ARG_CASE_SUITES})
endfunction()

# quillane_suite_tests(TARGET [suite...]): registers each test suite of the GoogleTest program as
# one test, and each case of the suites named as one test (cmake/SuiteTests.cmake), listed when
# ctest starts.
function(quillane_suite_tests target)
  list(JOIN ARGN "|" case_suites)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REGEX REPLACE "^quillane_(.*)_tests$" "\\1" prefix "${target}")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(EXE [=[$<TARGET_FILE:${target}>]=])
set(PREFIX [=[${prefix}]=])
set(WORKDIR [=[${CMAKE_CURRENT_BINARY_DIR}]=])
set(TESTS_FILE [=[${tests_file}]=])
set(CASE_SUITES [=[${case_suites}]=])
include([=[${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake]=])
include([=[${tests_file}]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# quillane_compile_in_batches(TARGET): with QUILLANE_UNITY, the target's files are compiled a
# batch at a time, as one file each. A batch shares one scope, so a file is compiled on its own
# when a name it defines at the start of a line (function, type, alias, constant, macro), or an
# inline helper of a folder header it includes, is also defined elsewhere by an earlier file of
# the target: two files may each keep a private helper of the same name. test.sh configures
# afresh on every run, so the check sees every edit.
function(quillane_compile_in_batches target)
  if(NOT QUILLANE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${QUILLANE_UNITY_BATCH})
  # A batch includes its .cpp files like headers, so GCC takes the test fixtures and helper types
  # of their anonymous namespaces for header types with internal linkage.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(sources ${target} SOURCES)
  set(taken "")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    file(READ "${src}" text)
    _quillane_defined_names(names "${text}"
      "\n([A-Za-z_][^\n(;=]*[ *&][A-Za-z_][A-Za-z0-9_]*(\\(| =|\\{|\\[[^]\n]*\\] =)|(struct|class|union|enum|enum class) [A-Za-z_][A-Za-z0-9_]*[ \n]*[:{]|using [A-Za-z_][A-Za-z0-9_]* =|#define [A-Za-z_][A-Za-z0-9_]*)")
    list(TRANSFORM names APPEND "|${src}")
    string(REGEX MATCHALL "#include \"[^\"]+\\.h\"" includes "${text}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"(.*)\"" "\\1" header "${include}")
      foreach(dir "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}")
        if(EXISTS "${dir}/${header}" AND "${dir}/${header}" MATCHES "^${CMAKE_CURRENT_SOURCE_DIR}/")
          file(READ "${dir}/${header}" header_text)
          _quillane_defined_names(inline_names "${header_text}"
            "\ninline [^\n(;=]*[ *&][A-Za-z_][A-Za-z0-9_]*\\(")
          list(TRANSFORM inline_names APPEND "|${dir}/${header}")
          list(APPEND names ${inline_names})
          break()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(clash OFF)
    foreach(def IN LISTS names)
      string(REGEX REPLACE "\\|.*" "" name "${def}")
      set(same_name ${taken})
      list(FILTER same_name INCLUDE REGEX "^${name}\\|")
      list(REMOVE_ITEM same_name "${def}")
      if(same_name)
        set(clash ON)
        break()
      endif()
    endforeach()
    if(clash)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      list(APPEND taken ${names})
    endif()
  endforeach()
endfunction()

# _quillane_defined_names(OUT TEXT PATTERN): the names declared by PATTERN's matches in TEXT.
function(_quillane_defined_names out text pattern)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  set(names "")
  foreach(item IN LISTS found)
    string(REGEX REPLACE "\\[[^]]*\\] =$" " =" item "${item}")
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*[ \n]*[(:{=]?$" name "${item}")
    string(REGEX REPLACE "[^A-Za-z0-9_]" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Links with mold, or else lld, when the compiler can use it: they link the large sanitized test
# programs several times faster than the default linker.
macro(quillane_use_fast_linker)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX "-fuse-ld=${linker}" QUILLANE_LINKER_${linker})
    if(QUILLANE_LINKER_${linker})
      add_link_options("-fuse-ld=${linker}")
      break()
    endif()
  endforeach()
endmacro()

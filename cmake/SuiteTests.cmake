# Read by ctest (through the test directory's include file) before it runs anything: lists the
# test suites of one GoogleTest program and registers each suite as one test, run as one process
# with a filter. A suite's cases are independent, so this keeps per-case results in the output
# (gtest prints every case's result) while starting a sanitized process per suite rather than per
# case. The list is cached next to the program and read again when the program is newer.
#
# A suite named in CASE_SUITES ("A|B") is registered case by case instead ("prefix/Suite.Case"),
# so that ctest runs its cases side by side.
#
# Variables set by the include file: EXE, PREFIX, WORKDIR, TESTS_FILE, CASE_SUITES.

if(NOT EXISTS "${EXE}")
  file(WRITE "${TESTS_FILE}" "add_test([=[${PREFIX}_not_built]=] [=[${EXE}]=])\n")
  return()
endif()
# The list's first line names the suites it was written with case by case.
set(heading "# case by case: ${CASE_SUITES}")
if(EXISTS "${TESTS_FILE}" AND NOT "${EXE}" IS_NEWER_THAN "${TESTS_FILE}")
  file(STRINGS "${TESTS_FILE}" written LIMIT_COUNT 1)
  if(written STREQUAL heading)
    return()
  endif()
endif()

execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE listing_result
  TIMEOUT 60)
if(NOT listing_result EQUAL 0)
  # The program could not even list its tests: one failing test says so.
  string(REPLACE "\n" " " listing_error "${listing_error}")
  file(WRITE "${TESTS_FILE}"
    "add_test([=[${PREFIX}_listing]=] [=[${EXE}]=] --gtest_list_tests)\n"
    "set_tests_properties([=[${PREFIX}_listing]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=])\n")
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "|" ";" case_suites "${CASE_SUITES}")
set(script "${heading}\n")
set(suite "")
set(case_by_case -1)
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Instance/Suite.", maybe followed by a
  # type comment); case lines are indented.
  if(line MATCHES "^([^ #][^ #]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
      continue()
    endif()
    list(FIND case_suites "${suite}" case_by_case)
    if(case_by_case GREATER -1)
      continue()
    endif()
    set(name "${PREFIX}/${suite}")
    set(filter "${suite}.*")
  elseif(suite AND case_by_case GREATER -1 AND line MATCHES "^  ([^ #][^ #]*)( *#.*)?$")
    set(case "${CMAKE_MATCH_1}")
    if(case MATCHES "^DISABLED_")
      continue()
    endif()
    set(name "${PREFIX}/${suite}.${case}")
    set(filter "${suite}.${case}")
  else()
    continue()
  endif()
  string(APPEND script
    "add_test([=[${name}]=] [=[${EXE}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=]"
    # Skipped only when every case it runs was skipped and none failed.
    " SKIP_REGULAR_EXPRESSION [=[\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$]=])\n")
endforeach()
file(WRITE "${TESTS_FILE}" "${script}")

# Writes the CTest file of one test program's suites (cmake/TestSuites.cmake):
# lists the program's tests and adds one test per suite that runs them.

string(REPLACE "|" ";" emulator "${TEST_EMULATOR}")
string(REPLACE "|" ";" properties "${TEST_PROPERTIES}")
execute_process(COMMAND ${emulator} "${TEST_PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${TESTS_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_PROGRAM} failed (${status}):\n${listing}${listing_errors}")
endif()

# A suite is a line that does not start with a space: its name, a dot, and
# for typed or parameterised suites a comment after it.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

function(quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(command_prefix "")
foreach(item IN LISTS emulator)
  quoted(q "${item}")
  string(APPEND command_prefix " ${q}")
endforeach()
quoted(program "${TEST_PROGRAM}")
quoted(directory "${TEST_WORKING_DIRECTORY}")
set(extra "")
foreach(item IN LISTS properties)
  quoted(q "${item}")
  string(APPEND extra " ${q}")
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  quoted(name "${TEST_PREFIX}${suite}")
  quoted(filter "--gtest_filter=${suite}.*")
  string(APPEND content
         "add_test(${name}${command_prefix} ${program} ${filter})\n"
         "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${directory}"
         " SKIP_REGULAR_EXPRESSION [==[\\[ EVERY TEST SKIPPED \\]]==]${extra})\n")
endforeach()
file(WRITE "${TESTS_FILE}" "${content}")

# tavik_discover_test_suites(<target> [PREFIX <text>] [PROPERTIES <name>
# <value>...]): one CTest test per GoogleTest suite of a test program, found
# after each link. Programs share suite names (the module's kernels and the
# application's records are both tested as "Basic3d"), so every program but
# the application's own names its suites with a prefix.
#
# Starting a sanitizer-instrumented test program costs about 0.4 s (the
# dynamic loader binding the toolkit's, MLT's and FFmpeg's libraries, the
# leak check at exit), while most tests take milliseconds: with one process
# per test, five of every six seconds of the test phase were program starts.
# A suite's tests share their fixtures and files and run in one process,
# as a developer running the program runs them; the programs whose tests
# each take seconds to minutes (the GL effects, the compiler's end-to-end
# tests against the real runtime) keep one process per test, so that they
# spread over the cores.
#
# GoogleTest says a program skipped when it skipped a test, and CTest would
# then report the whole suite skipped even when another of its tests
# failed; support/suite_outcome.cpp prints its own line only when every test
# of the run was skipped, and that line is what marks a suite skipped.

set(TAVIK_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/DiscoverTestSuites.cmake")

function(tavik_discover_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "PROPERTIES")
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/suite_outcome.cpp")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/support/suite_outcome.cpp"
                              TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # Properties travel as one argument, their items joined by a character no
  # property here holds.
  string(REPLACE ";" "|" properties "${arg_PROPERTIES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            "-DTEST_PROGRAM=$<TARGET_FILE:${target}>"
            "-DTEST_EMULATOR=$<JOIN:$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>,|>"
            "-DTEST_WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            "-DTEST_PROPERTIES=${properties}"
            "-DTEST_PREFIX=${arg_PREFIX}"
            "-DTESTS_FILE=${tests_file}"
            -P "${TAVIK_TEST_SUITES_SCRIPT}"
    BYPRODUCTS "${tests_file}"
    VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${tests_file}\")\n"
       "  include(\"${tests_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

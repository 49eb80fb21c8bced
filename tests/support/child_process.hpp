#pragma once
// Death tests for process-wide, once-per-process state (signal handlers,
// once-set slots): each case runs in a freshly started child.
//
// The child is started again from the program's beginning ("threadsafe"
// style), so it inherits no threads or state of earlier tests, and the
// sanitizer run time leaves the fatal signals under test to our handlers.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tavik::test {

inline void prepare_child_processes() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current != nullptr ? std::string(current) + ":" : std::string();
    options += "handle_segv=0:handle_sigbus=0:handle_abort=0:detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

}  // namespace tavik::test

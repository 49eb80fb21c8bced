#pragma once
// Runs a check in a freshly started child process, for switches that are
// read once per process: the check sets the environment, reads, and
// returns what went wrong (empty when all held).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace tavik::preview::testing {

template <class Check>
void in_child(Check check) {
    tavik::test::prepare_child_processes();
    EXPECT_EXIT(
        {
            const std::string problems = check();
            if (!problems.empty()) std::fputs(problems.c_str(), stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Appends a line to `problems` when `ok` is false.
inline void expect(std::string& problems, bool ok, const std::string& what) {
    if (!ok) problems += what + "\n";
}

}  // namespace tavik::preview::testing

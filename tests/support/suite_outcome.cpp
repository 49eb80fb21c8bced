// Says so when a run skipped every test it selected, and only then: CTest
// runs one process per suite and reports a suite skipped when this line is
// in its output (cmake/TestSuites.cmake). GoogleTest's own "[  SKIPPED ]"
// lines also appear when one test skipped and another failed.

#include <cstdio>

#include <gtest/gtest.h>

namespace {

class SuiteOutcome : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        if (run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) {
            std::printf("[ EVERY TEST SKIPPED ]\n");
            std::fflush(stdout);
        }
    }
};

[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteOutcome);
    return true;
}();

}  // namespace

#include "utils/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tavik::utils {
namespace {

using namespace std::chrono_literals;

ChildCommand shell(std::string script) { return ChildCommand{"/bin/sh", {"-c", std::move(script)}, {}}; }

TEST(ChildProcess, ReadsBothStreamsUpToTheirCaps) {
    // Bytes past the cap are never read: a little more fits the pipe and the
    // child ends; much more blocks the child, which then ends at the limit.
    struct Case { std::size_t written; std::size_t cap; std::size_t want; bool blocks; };
    const Case cases[] = {{2097152, 2097153, 2097152, false},
                          {2097153, 2097153, 2097153, false},
                          {2097160, 2097153, 2097153, false},
                          {2097153 + (1 << 20), 2097153, 0, true}};
    for (const auto& c : cases) {
        const auto got = run_child(shell(fmt::format("head -c {0} /dev/zero; head -c {0} /dev/zero >&2", c.written)),
                                   ChildLimits{c.blocks ? 500ms : 20s, c.cap, c.cap});
        if (c.blocks) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, ChildFailure::Kind::timed_out);
            continue;
        }
        ASSERT_TRUE(got) << got.error().detail;
        EXPECT_EQ(got->out.size(), c.want);
        EXPECT_EQ(got->err.size(), c.want);
    }
}

TEST(ChildProcess, PassesItsEnvironmentAndStatus) {
    auto command = shell("printf '%s' \"$TAVIK_CHILD_PROBE\"; exit 3");
    command.environment.emplace_back("TAVIK_CHILD_PROBE", "");
    const auto got = run_child(command, ChildLimits{20s, 64, std::nullopt});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->out, "");
    EXPECT_EQ(WEXITSTATUS(got->wait_status), 3);
}

TEST(ChildProcess, ReportsAStartFailureAndKillsAtTheLimit) {
    const auto missing = run_child(ChildCommand{"/nonexistent/tool", {}, {}}, ChildLimits{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ChildFailure::Kind::start);
    EXPECT_EQ(missing.error().detail, "No such file or directory");

    // The child closes its output and lingers: the wait is bounded too.
    const auto slow = run_child(shell("exec >/dev/null; echo $$ >&2; exec sleep 60"), ChildLimits{300ms, 64, 64});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, ChildFailure::Kind::timed_out);
}

}  // namespace
}  // namespace tavik::utils

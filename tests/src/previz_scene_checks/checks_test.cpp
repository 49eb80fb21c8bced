// The scene checks' shared steps: ids, mark times and points, with their
// messages and their edges (-0, NaN, infinity, the limits themselves).

#include "previz_scene_checks/checks.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "utils/debug_quote.hpp"

namespace tavik::previz_scene::checks {
namespace {

std::string refusal(const Result<void>& r) { return r ? std::string("ok") : r.error().to_string(); }

TEST(SceneChecks, Ids) {
    std::set<std::string> seen;
    EXPECT_EQ(refusal(check_id("t1", seen)), "ok");
    EXPECT_EQ(refusal(check_id(std::string(64, 'a'), seen)), "ok");
    EXPECT_EQ(refusal(check_id("A-b_9", seen)), "ok");
    EXPECT_EQ(refusal(check_id("t1", seen)), "Edit rejected: two things in the scene share the id \"t1\"");
    for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("../../x"),
                                   std::string("caf\xc3\xa9")}) {
        EXPECT_EQ(refusal(check_id(bad, seen)),
                  "Edit rejected: id " + utils::debug_quoted(bad) + " must be 1-64 letters, digits, - or _")
            << bad;
    }
}

TEST(SceneChecks, TimesAndPoints) {
    struct Case {
        std::vector<double> times;
        const char* result;
    };
    const Case cases[] = {
        {{0, 0.5, 2}, "ok"},
        {{-0.0, 1}, "ok"},
        {{}, "Edit rejected: p1: needs at least one mark"},
        {{0, 1, 1}, "Edit rejected: p1: mark times must start at 0 or later and rise"},
        {{-0.1}, "Edit rejected: p1: mark times must start at 0 or later and rise"},
        {{0, NAN}, "Edit rejected: p1: mark times must start at 0 or later and rise"},
        {{INFINITY}, "Edit rejected: p1: mark times must start at 0 or later and rise"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(check_times("p1", c.times)), c.result);

    const std::vector<double> edge{1000, -1000, 0};
    EXPECT_EQ(refusal(check_point("c1", edge)), "ok");
    for (const std::vector<double>& bad : {std::vector<double>{1000.5, 0, 0}, {0, NAN, 0}, {0, 0, -INFINITY}}) {
        EXPECT_EQ(refusal(check_point("c1", bad)), "Edit rejected: c1: positions must be numbers within 1000 m");
    }
    EXPECT_EQ(refusal(check(true, "x")), "ok");
    EXPECT_EQ(refusal(check(false, "Previz must be a directory")), "Edit rejected: Previz must be a directory");
}

}  // namespace
}  // namespace tavik::previz_scene::checks

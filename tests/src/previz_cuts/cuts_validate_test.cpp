// The cut list's rules: which sentence each broken list gets, in the order
// the rules are taken.

#include "previz_cuts/cuts_validate.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tavik::previz_scene::cuts {
namespace {

using previz_cuts::CameraCut;

constexpr const char* kFps = "camera cuts need a positive frame rate";
constexpr const char* kCount = "a scene can contain at most 1000 camera cuts";
constexpr const char* kCamera = "a cut's camera no longer exists";
constexpr const char* kFrames = "camera cuts must have frame-aligned times and last at least one frame";
constexpr const char* kJoin = "camera cuts must be contiguous, without gaps or overlaps";

std::vector<CameraCut> contiguous(std::size_t n, double fps) {
    std::vector<CameraCut> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({"c1", i / fps, (i + 1) / fps});
    return out;
}

TEST(CameraCuts, RulesInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<CameraCut> cuts;
        std::vector<std::string> cameras;
        double fps;
        const char* error;  // nullptr: passes
    };
    std::vector<CameraCut> over = contiguous(1001, 24);
    for (CameraCut& c : over) c.camera_id = "gone";
    const std::vector<std::string> c1 = {"c1"};
    const Case cases[] = {
        {"zero fps, empty list", {}, c1, 0.0, kFps},
        {"negative zero fps", {}, c1, -0.0, kFps},
        {"negative fps", {}, c1, -24, kFps},
        {"NaN fps", {}, c1, nan, kFps},
        {"infinite fps", {}, c1, inf, kFps},
        {"empty list", {}, {}, 24, nullptr},
        {"1001 cuts, all broken", over, c1, 24, kCount},
        {"1000 cuts", contiguous(1000, 24), c1, 24, nullptr},
        {"unknown camera", {{"c9", 0, 1}}, c1, 24, kCamera},
        {"no cameras", {{"c1", 0, 1}}, {}, 24, kCamera},
        {"ids compared byte for byte", {{"C1", 0, 1}}, c1, 24, kCamera},
        {"repeated ids are harmless", {{"c1", 0, 1}}, {"c1", "c1"}, 24, nullptr},
        {"twelve frames", {{"c1", 0, 0.5}}, c1, 24, nullptr},
        {"off the grid", {{"c1", 0.51, 1}}, c1, 24, kFrames},
        {"no frames", {{"c1", 1, 1}}, c1, 24, kFrames},
        {"ends before it starts", {{"c1", 2, 1}}, c1, 24, kFrames},
        {"negative start, not contiguity", {{"c1", 0, 1}, {"c1", -1, 2}}, c1, 24, kFrames},
        {"negative zero start", {{"c1", -0.0, 1}}, c1, 24, nullptr},
        {"NaN end", {{"c1", 0, nan}}, c1, 24, kFrames},
        {"end past the frame counter", {{"c1", 0, 8947848.6}}, c1, 240, kFrames},
        {"end at the frame counter", {{"c1", 0, 8947848.5}}, c1, 240, nullptr},
        {"contiguous", {{"c1", 0, 2}, {"c2", 2, 4}}, {"c1", "c2"}, 24, nullptr},
        {"gap", {{"c1", 0, 2}, {"c1", 2.5, 4}}, c1, 24, kJoin},
        {"overlap", {{"c1", 0, 2}, {"c1", 1.5, 4}}, c1, 24, kJoin},
        {"first cut starts late", {{"c1", 3, 4}}, c1, 24, nullptr},
        {"same camera twice in a row", {{"c1", 0, 1}, {"c1", 1, 2}}, c1, 24, nullptr},
        {"missing camera before the gap", {{"c1", 0, 2}, {"c9", 2.5, 4}}, c1, 24, kCamera},
        {"not aligned at 23.976", {{"c1", 0, 1}}, c1, 24000.0 / 1001.0, kFrames},
        {"aligned at 23.976", {{"c1", 0, 1001.0 / 24000.0 * 24}}, c1, 24000.0 / 1001.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validate(c.cuts, c.cameras, c.fps);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << result.error().to_string();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), std::string("Edit rejected: ") + c.error);
        }
    }
}

TEST(CameraCuts, RecordReadsStrictlyAndWritesInOrder) {
    auto cut = json::from_text<CameraCut>(R"({"end_sec":2,"camera_id":"c1","start_sec":1})");
    ASSERT_TRUE(cut);
    EXPECT_EQ(*json::to_text(*cut), R"({"camera_id":"c1","start_sec":1.0,"end_sec":2.0})");
    EXPECT_TRUE(json::from_text<CameraCut>(R"({"camera_id":"c1","start_sec":1})")
                    .error()
                    .message()
                    .starts_with("missing field `end_sec`"));
    EXPECT_TRUE(json::from_text<CameraCut>(R"({"camera_id":"c1","start_sec":1,"end_sec":2,"fade":1})")
                    .error()
                    .message()
                    .starts_with("unknown field `fade`, expected one of `camera_id`, `start_sec`, `end_sec`"));
}

}  // namespace
}  // namespace tavik::previz_scene::cuts

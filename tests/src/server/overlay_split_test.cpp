#include "server/overlay_split.hpp"

#include <gtest/gtest.h>

#include "support/json_round_trip.hpp"

namespace tavik::server {
namespace {

TEST(OverlaySplitRecords, RequestAndResultReadAndWriteAsTheServerExpects) {
    struct Case {
        std::string text;
        std::string expected;  // written form, or the start of the error
    };
    const std::vector<Case> requests{
        {R"({"prompt":"p","task":"t","lang":"en","duration_tc":null})", R"({"prompt":"p","task":"t","lang":"en"})"},
        {R"({"prompt":"p","task":"t","lang":"en","duration_tc":"00:00:05:00","fps":25})",
         R"({"prompt":"p","task":"t","lang":"en","duration_tc":"00:00:05:00","fps":25})"},
        {R"(["p","t","en",null,30])", R"({"prompt":"p","task":"t","lang":"en","fps":30})"},
        {R"(["p","t","en",null])", "error: invalid length 4, expected struct OverlaySplitRequest with 5 elements"},
        {R"({"prompt":"p","task":"t","lang":"en","fps":4294967296})", "error: invalid value"},
        {R"({"prompt":"p","task":"t"})", "error: missing field `lang`"},
        {R"(1)", "error: invalid type: integer `1`, expected struct OverlaySplitRequest"},
    };
    for (const auto& c : requests) {
        EXPECT_EQ(test::json_round_trip<OverlaySplitRequest>(c.text).rfind(c.expected, 0), 0u)
            << c.text << " -> " << test::json_round_trip<OverlaySplitRequest>(c.text);
    }
    const std::vector<Case> results{
        {R"({"has_overlay":false,"background_prompt":"b"})",
         R"({"has_overlay":false,"background_prompt":"b","overlays":[],"kept_in_scene_text":[],"confidence":0.0,"rationale":""})"},
        {R"({"has_overlay":true,"background_prompt":"b","overlays":[{"any":[1,{"shape":null}]},"x"],"confidence":0.5})",
         R"({"has_overlay":true,"background_prompt":"b","overlays":[{"any":[1,{"shape":null}]},"x"],"kept_in_scene_text":[],"confidence":0.5,"rationale":""})"},
        {R"([true,"b"])",
         R"({"has_overlay":true,"background_prompt":"b","overlays":[],"kept_in_scene_text":[],"confidence":0.0,"rationale":""})"},
        {R"({"has_overlay":true})", "error: missing field `background_prompt`"},
        {R"({"has_overlay":true,"background_prompt":"b"} {})", "error: trailing characters"},
    };
    for (const auto& c : results) {
        EXPECT_EQ(test::json_round_trip<OverlaySplitResult>(c.text).rfind(c.expected, 0), 0u)
            << c.text << " -> " << test::json_round_trip<OverlaySplitResult>(c.text);
    }
}

}  // namespace
}  // namespace tavik::server

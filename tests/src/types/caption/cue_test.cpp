#include "types/caption/cue.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

constexpr std::string_view kId = "6f1c2a3e-0b5d-4c7e-9a8f-123456789abc";

std::string minimal(std::string_view extra = "") {
    return R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","start":{"num":0,"den":1},)"
           R"("end":{"num":2,"den":1},"text":"Hi")" +
           std::string(extra) + "}";
}

constexpr std::string_view kMinimalWritten =
    R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","start":{"num":0,"den":1},)"
    R"("end":{"num":2,"den":1},"text":"Hi","is_dialogue":true,"anchor":{"kind":"absolute"}})";

std::string outcome(std::string_view text) {
    const auto r = json::from_text<CaptionCue>(text);
    return r ? *json::to_text(*r) : "error: " + r.error().to_string();
}

TEST(CaptionCue, MinimalObjectReadsAsAShownAbsoluteCue) {
    const auto cue = json::from_text<CaptionCue>(minimal());
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->id, *utils::Uuid::parse(kId));
    EXPECT_TRUE(cue->is_dialogue);
    EXPECT_EQ(cue->anchor, CueAnchor{});
    CaptionCue expected = CaptionCue::create({0, 1}, {2, 1}, "Hi");
    expected.id = cue->id;
    EXPECT_EQ(*cue, expected);
    EXPECT_EQ(*json::to_text(*cue), kMinimalWritten);
}

TEST(CaptionCue, ReadingRules) {
    const std::string written(kMinimalWritten);
    const auto written_with = [&](std::string_view before_anchor) {
        std::string text = written;
        text.insert(text.find(R"(,"anchor")"), before_anchor);
        return text;
    };
    const struct {
        std::string input;
        std::string outcome;
    } cases[] = {
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","start":{"num":0,"den":1},"end":{"num":2,"den":1}})",
         "error: missing field `text`"},
        {R"({"start":{"num":0,"den":1},"end":{"num":2,"den":1},"text":""})",
         "error: missing field `id`"},
        {minimal(R"(,"is_dialogue":null)"), "error: invalid type: null, expected a boolean"},
        {minimal(R"(,"anchor":null)"),
         "error: invalid type: null, expected internally tagged enum CueAnchor"},
        {minimal(R"(,"is_dialogue":false)"),
         written_with("").replace(written.find("true"), 4, "false")},
        {minimal(R"(,"margin_l":null,"style_override":null,"name":null)"), written},
        {minimal(R"(,"margin_l":0)"), written_with(R"(,"margin_l":0)")},
        {minimal(R"(,"margin_l":12.5)"), "error: invalid type: floating point `12.5`"},
        {minimal(R"(,"margin_v":2147483648)"), "error: invalid value: integer `2147483648`"},
        {minimal(R"(,"box_width":300)"), written_with(R"(,"box_width":300.0)")},
        {minimal(R"(,"unknown":{"x":[1,2]})"), written},
        {minimal(R"(,"start":{"num":0,"den":1})"), "error: duplicate field `start`"},
        // A zero denominator would make the cue's seconds infinite or NaN.
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","start":{"num":1,"den":0},)"
         R"("end":{"num":2,"den":1},"text":""})",
         "error: Time denominator must be > 0"},
        {minimal(R"(,"end":{"num":0,"den":1})"), "error: duplicate field `end`"},
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","start":[3,1],"end":[3,1],"text":""})",
         R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","start":{"num":3,"den":1},)"
         R"("end":{"num":3,"den":1},"text":"","is_dialogue":true,"anchor":{"kind":"absolute"}})"},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",[0,1],[2,1],"Hi"])", written},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",[0,1],[2,1]])", "error: invalid length 3"},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",[0,1],[2,1],"Hi",null,true,null,null,null,null,)"
         R"(null,null,null,null,null,null,null,{"kind":"absolute"},null])",
         written},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",[0,1],[2,1],"Hi",null,true,null,null,null,null,)"
         R"(null,null,null,null,null,null,null,{"kind":"absolute"},null,0])",
         "error: trailing characters"},
        {"5", "error: invalid type: integer `5`, expected struct CaptionCue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string got = outcome(c.input);
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
    }
}

TEST(CaptionCue, EveryFieldSurvivesEachForm) {
    CaptionCue cue =
        CaptionCue::create({1001, 30000}, {1, 1}, "{\\an8}Line one\nline \xF0\x9F\x98\x80");
    cue.style_id = utils::Uuid::v4();
    cue.is_dialogue = false;
    cue.effect = "Banner;10";
    cue.margin_l = -5;
    cue.margin_r = 2147483647;
    cue.margin_v = 0;
    cue.margin_l_exact = -4.75;
    cue.margin_v_exact = 0.0;
    cue.box_width = 300;
    cue.box_height = 1e-300;
    cue.name = "Narrator";
    cue.source_cue_id = "cue-1";
    cue.region_id = "top";
    cue.anchor = cue_anchor::LinkedToClip{utils::Uuid::v4(), {1, 2}, {3, 2}};
    cue.style_override = CueStyleOverride{.font_size = 60, .bold = true};
    const std::string compact = *json::to_text(cue);
    EXPECT_EQ(json::from_text<CaptionCue>(compact), cue);
    EXPECT_EQ(json::from_text<CaptionCue>(*json::to_pretty_text(cue)), cue);
    EXPECT_EQ(json::from_value<CaptionCue>(*json::to_value(cue)), cue);
    EXPECT_EQ(*json::to_value(cue), *json::parse_value(compact));
    // Keys in declaration order.
    std::size_t at = 0;
    for (const char* key :
         {"id", "start", "end", "text", "style_id", "is_dialogue", "effect", "margin_l", "margin_r",
          "margin_v", "margin_l_exact", "margin_v_exact", "box_width", "box_height", "name",
          "source_cue_id", "region_id", "anchor", "style_override"}) {
        const std::size_t next = compact.find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
}

TEST(CaptionCue, EqualityIsFieldByField) {
    const CaptionCue a = CaptionCue::create({1, 3}, {1, 1}, "x");
    CaptionCue b = a;
    EXPECT_EQ(a, b);
    EXPECT_NE(CaptionCue::create({1, 3}, {1, 1}, "x"), a);  // fresh ids
    b.margin_l_exact = 0.0;
    EXPECT_NE(a, b);
    CaptionCue c = a;
    c.start = {100100, 300300};
    EXPECT_NE(a, c);
    EXPECT_FALSE(starts_before(a, c));
    EXPECT_FALSE(starts_before(c, a));
    b = a;
    b.box_width = -0.0;
    c = a;
    c.box_width = 0.0;
    EXPECT_EQ(b, c);
    b.box_width = std::nan("");
    const CaptionCue copy = b;
    EXPECT_NE(copy, b);
}

TEST(CaptionCue, ExportOrderIsByStartThenZIndexAndStable) {
    // Layer A (z 5) comes before layer B (z 1) in the file; both hold a cue
    // at 1 s, A also one at 0.5 s given as an unreduced fraction.
    CaptionCue a1 = CaptionCue::create({1, 1}, {9, 1}, "A1");
    CaptionCue a0 = CaptionCue::create({2, 4}, {9, 1}, "A0");
    CaptionCue b1 = CaptionCue::create({3, 3}, {2, 1}, "B1");
    using Gathered = std::pair<const CaptionCue*, std::int32_t>;
    const auto sorted_texts = [](std::vector<Gathered> cues, bool by_layer) {
        std::stable_sort(cues.begin(), cues.end(), [&](const Gathered& x, const Gathered& y) {
            return by_layer ? starts_before(*x.first, x.second, *y.first, y.second)
                            : starts_before(*x.first, *y.first);
        });
        std::string out;
        for (const auto& [cue, z] : cues) out += cue->text + " ";
        return out;
    };
    const std::vector<Gathered> gathered{{&a1, 5}, {&a0, 5}, {&b1, 1}};
    EXPECT_EQ(sorted_texts(gathered, false), "A0 A1 B1 ");  // SRT, SBV
    EXPECT_EQ(sorted_texts(gathered, true), "A0 B1 A1 ");   // WebVTT, ASS
    const std::vector<Gathered> same_z{{&a1, 1}, {&a0, 1}, {&b1, 1}};
    EXPECT_EQ(sorted_texts(same_z, true), "A0 A1 B1 ");
    EXPECT_TRUE(starts_before(b1, -1, a1, 0));
}

TEST(CaptionCue, DebugFormListsTheFieldsInOrder) {
    CaptionCue cue = CaptionCue::create({0, 1}, {1, 1}, "x");
    cue.id = *utils::Uuid::parse(kId);
    cue.margin_l_exact = 2;
    EXPECT_EQ(
        to_debug_string(cue),
        "CaptionCue { id: 6f1c2a3e-0b5d-4c7e-9a8f-123456789abc, start: Time { num: 0, den: 1 }, "
        "end: Time { num: 1, den: 1 }, text: \"x\", style_id: None, is_dialogue: true, effect: "
        "None, "
        "margin_l: None, margin_r: None, margin_v: None, margin_l_exact: Some(2.0), "
        "margin_v_exact: None, box_width: None, box_height: None, name: None, source_cue_id: None, "
        "region_id: None, anchor: Absolute, style_override: None }");
}

}  // namespace
}  // namespace tavik::types::caption

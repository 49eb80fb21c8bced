#include "types/caption/cue_anchor.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../hash_check.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

const utils::Uuid kClip = *utils::Uuid::parse("6F1C2A3E-0B5D-4C7E-9A8F-123456789ABC");

CueAnchor linked(Time in, Time out) { return cue_anchor::LinkedToClip{kClip, in, out}; }

constexpr std::string_view kLinkedText =
    R"({"kind":"linkedToClip","clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",)"
    R"("offset_in":{"num":1,"den":2},"offset_out":{"num":7,"den":3}})";

TEST(CueAnchor, CompactFormIsByteExactInEveryForm) {
    const CueAnchor a = linked({1, 2}, {7, 3});
    EXPECT_EQ(*json::to_text(CueAnchor{}), R"({"kind":"absolute"})");
    EXPECT_EQ(*json::to_text(a), kLinkedText);
    const auto pretty = json::to_pretty_text(a);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(json::from_text<CueAnchor>(*pretty), a);
    EXPECT_EQ(*json::to_value(a), *json::parse_value(kLinkedText));
    EXPECT_EQ(testing::hash_hex(a), testing::b3sum_of(std::string(kLinkedText)));
    // Absence, where an anchor is optional, is written as null.
    EXPECT_EQ(*json::to_text(std::optional<CueAnchor>{}), "null");
    const auto absent = json::from_text<std::optional<CueAnchor>>("null");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}

std::string outcome(const json::Result<CueAnchor>& r) {
    return r ? *json::to_text(*r) : "error: " + r.error().to_string();
}

TEST(CueAnchor, ReadsTheTagAnywhereFromTextTreesAndBufferedContent) {
    struct Case {
        const char* input;
        std::string outcome;  // compact text, or an error's beginning
    };
    const std::string linked_text(kLinkedText);
    const Case cases[] = {
        {R"({"clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","offset_out":{"den":3,"num":7},)"
         R"("extra":[1],"offset_in":{"num":1,"den":2},"kind":"linkedToClip"})",
         linked_text},
        {R"({"kind":"absolute","clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","offset_in":5})",
         R"({"kind":"absolute"})"},
        {R"(["absolute"])", R"({"kind":"absolute"})"},
        {R"(["linkedToClip","6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",{"num":1,"den":2},[7,3]])",
         linked_text},
        {R"({"kind":"linkedToClip","clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",)"
         R"("offset_in":{"num":1,"den":2}})",
         "error: missing field `offset_out`"},
        {R"({"kind":"LinkedToClip"})",
         "error: unknown variant `LinkedToClip`, expected `absolute` or `linkedToClip`"},
        {R"({"kind":"linked_to_clip"})", "error: unknown variant `linked_to_clip`"},
        {R"({"clip_id":"x"})", "error: missing field `kind`"},
        {R"({"kind":"linkedToClip","clip_id":"nope","offset_in":[1,2],"offset_out":[1,1]})",
         "error: UUID parsing failed"},
        {R"({"kind":"linkedToClip","clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",)"
         R"("offset_in":{"num":1},"offset_out":[1,1]})",
         "error: missing field `den`"},
        {"[]", "error: missing field `kind`"},
        {R"(["absolute",1])", "error: invalid length"},
        {R"(["linkedToClip","6f1c2a3e-0b5d-4c7e-9a8f-123456789abc"])",
         "error: invalid length 1, expected struct variant CueAnchor::LinkedToClip with 3 "
         "elements"},
        {R"(["linkedToClip","6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",[1,2],[1,1],5])",
         "error: invalid length"},
        {"null", "error: invalid type: null, expected internally tagged enum CueAnchor"},
        {R"("absolute")",
         "error: invalid type: string \"absolute\", expected internally tagged enum CueAnchor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string from_text = outcome(json::from_text<CueAnchor>(c.input));
        EXPECT_EQ(from_text.substr(0, c.outcome.size()), c.outcome) << from_text;
        // A tree (an IPC argument, an edit command) reads the same way.
        const auto tree = json::parse_value(c.input);
        ASSERT_TRUE(tree);
        const std::string from_tree = outcome(json::from_value<CueAnchor>(*tree));
        EXPECT_EQ(from_tree.substr(0, c.outcome.size()), c.outcome) << from_tree;
        const std::string buffered = outcome(json::from_buffered_value<CueAnchor>(*tree));
        EXPECT_EQ(buffered.substr(0, c.outcome.size()), c.outcome) << buffered;
    }
}

TEST(CueAnchor, TextRefusesRepeatedKeys) {
    // A value tree cannot hold a repeated key; text can, and is refused.
    for (
        const char* text :
        {R"({"kind":"absolute","kind":"absolute"})",
         R"({"kind":"linkedToClip","clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc",)"
         R"("clip_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","offset_in":[1,2],"offset_out":[1,1]})"}) {
        SCOPED_TRACE(text);
        const auto r = json::from_text<CueAnchor>(text);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("duplicate field `")) << r.error().to_string();
    }
}

TEST(CueAnchor, EqualityComparesTimesAsStored) {
    EXPECT_EQ(CueAnchor{}, CueAnchor{});
    EXPECT_EQ(linked({1, 2}, {1, 1}), linked({1, 2}, {1, 1}));
    EXPECT_NE(linked({1, 2}, {1, 1}), linked({1, 2}, {2, 1}));
    EXPECT_NE(linked({1, 2}, {1, 1}), linked({2, 4}, {1, 1}));
    EXPECT_NE(linked({0, 1}, {0, 1}), CueAnchor{});
    CueAnchor other = linked({1, 2}, {1, 1});
    std::get<cue_anchor::LinkedToClip>(other).clip_id = utils::Uuid::v4();
    EXPECT_NE(other, linked({1, 2}, {1, 1}));
}

TEST(CueAnchor, DebugForm) {
    EXPECT_EQ(to_debug_string(CueAnchor{}), "Absolute");
    EXPECT_EQ(
        to_debug_string(linked({1, 2}, {7, 3})),
        "LinkedToClip { clip_id: 6f1c2a3e-0b5d-4c7e-9a8f-123456789abc, offset_in: Time { num: "
        "1, den: 2 }, offset_out: Time { num: 7, den: 3 } }");
}

}  // namespace
}  // namespace tavik::types::caption

// The editor focus and target clips: explicit ids, then the selection, then
// the clip under the playhead, always handed back in timeline order.

#include "agent/tools/focus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/clip/item.hpp"
#include "types/track.hpp"

namespace tavik::commands::agent_tools::focus {
namespace {

utils::Uuid focus_uid(int n) {
    return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n));
}

types::clip::Clip media_clip(int n, std::int64_t in, std::int64_t out) {
    types::clip::Clip clip;
    clip.id = focus_uid(n);
    clip.timeline_in = {in, 1};
    clip.timeline_out = {out, 1};
    return clip;
}

// V1: A [0,5) B [5,10); A1: A's sound [0,5); a text clip on V1 as well.
types::Sequence cut_sequence() {
    types::Track video;
    video.id = focus_uid(100);
    video.name = "V1";
    video.clips.emplace_back(media_clip(2, 5, 10));
    video.clips.emplace_back(media_clip(1, 0, 5));
    types::clip::TextClip text;
    text.id = focus_uid(9);
    video.clips.emplace_back(std::move(text));
    types::Track audio;
    audio.id = focus_uid(101);
    audio.name = "A1";
    audio.clips.emplace_back(media_clip(3, 0, 5));
    types::Sequence sequence;
    sequence.tracks = {video, audio};
    return sequence;
}

std::vector<int> numbers(const std::vector<const types::clip::Clip*>& clips) {
    std::vector<int> out;
    for (const auto* clip : clips) {
        for (int n = 0; n < 10; ++n) {
            if (clip->id == focus_uid(n)) out.push_back(n);
        }
    }
    return out;
}

TEST(EditorFocus, ReadsObjectsArraysAndNulls) {
    auto object = json::from_text<EditorFocus>(R"({"playhead_sec":null,"selected_clip_ids":["x"],"other":1})");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(*object, (EditorFocus{std::nullopt, {"x"}}));
    auto array = json::from_text<EditorFocus>(R"([2.5])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(*array, (EditorFocus{2.5, {}}));
    auto twice = json::from_text<EditorFocus>(R"({"playhead_sec":1,"playhead_sec":2})");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().to_string().starts_with("duplicate field `playhead_sec`")) << twice.error().to_string();
    auto wrong = json::from_text<EditorFocus>(R"(7)");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().to_string().find("expected struct EditorFocus"), std::string::npos);
}

TEST(TargetClips, IdsThenSelectionThenPlayhead) {
    const auto sequence = cut_sequence();
    const std::string a = focus_uid(1).to_string();
    const std::string b = focus_uid(2).to_string();
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        EditorFocus focus;
        std::vector<int> clips;
        std::string error;
    };
    const Case cases[] = {
        {"explicit ids come back in timeline order, twice when given twice", {b, a, b}, {3.0, {a}}, {1, 2, 2}, ""},
        {"a bad explicit id does not fall back", {"nope"}, {3.0, {a}}, {}, "Agent tool rejected: invalid clip_id: nope"},
        {"no ids: the selection", {}, {std::nullopt, {b}}, {2}, ""},
        {"a text clip is no media clip", {focus_uid(9).to_string()}, {}, {},
         "Agent tool rejected: media clip " + focus_uid(9).to_string() + " not found on the active sequence"},
        {"the playhead on a cut takes the clip that starts", {}, {5.0, {}}, {2}, ""},
        {"picture and sound under the playhead, track order", {}, {1.0, {}}, {1, 3}, ""},
        {"nothing under the playhead", {}, {12.5, {}}, {},
         "Agent tool rejected: no clip under the playhead at 12.500s; pass clip_ids or select clips"},
        {"no focus at all", {}, {}, {},
         "Agent tool rejected: no target: pass clip_ids, or ask the user to select clips or park the playhead on one"},
    };
    for (const auto& c : cases) {
        auto got = resolve_target_clips(sequence, c.ids, c.focus);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(numbers(*got), c.clips) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().to_string(), c.error) << c.name;
        }
    }
    auto empty = resolve_target_clips(types::Sequence{}, {}, {0.0, {}});
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().to_string().find("at 0.000s"), std::string::npos);
    EXPECT_EQ(numbers(media_clips_in_order(sequence)), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(find_media_clip(sequence, focus_uid(9)), nullptr);
}

TEST(TargetClips, ParsesEveryUuidFormButNoSpaces) {
    std::string plain = focus_uid(1).to_string();
    std::erase(plain, '-');
    auto ids = parse_ids({"{00000000-0000-4000-8000-100000000001}", "urn:uuid:00000000-0000-4000-8000-100000000001",
                          "00000000-0000-4000-8000-100000000001", plain});
    ASSERT_TRUE(ids) << ids.error().to_string();
    for (const auto& id : *ids) EXPECT_EQ(id, focus_uid(1));
    auto spaced = parse_ids({" 00000000-0000-4000-8000-100000000001"});
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error().to_string(), "Agent tool rejected: invalid clip_id:  00000000-0000-4000-8000-100000000001");
}

TEST(ActiveSequence, NamesTheActiveOneOrPassesTheLookupError) {
    types::ProjectState project;
    EXPECT_FALSE(active_sequence(project));
    project.sequences.push_back(cut_sequence());
    project.sequences[0].id = focus_uid(50);
    project.active_sequence_id = focus_uid(50);
    auto found = active_sequence(project);
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, &project.sequences[0]);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::focus

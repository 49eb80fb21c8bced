// The media clip beyond the reference table: its duration, what a value
// tree does with a repeated key, the refusal to write a number JSON cannot
// hold, and the debug text.

#include <cmath>
#include <limits>

#include "src/types/clip/timeline_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

TEST(MediaClip, DurationIsTheExactSignedLengthOnTheTimeline) {
    struct Row {
        Time in, out, expected;
    };
    const Row rows[] = {
        {{1, 1}, {5, 2}, {3, 2}},
        {{5, 2}, {1, 1}, {-3, 2}},
        {{1, 30}, {1, 20}, {1, 60}},
        {{2, 4}, {2, 4}, {0, 1}},
        {{-1, 3}, {1, 3}, {2, 3}},
    };
    for (const Row& r : rows) {
        Clip c;
        c.timeline_in = r.in;
        c.timeline_out = r.out;
        c.source_out = Time{100, 1};  // the source range plays no part
        c.speed = Static<double>{2.0};
        EXPECT_EQ(c.duration(), r.expected) << r.in << " .. " << r.out;
    }
}

// An id given twice reads from text as an error, but a value tree has
// already kept the second.
TEST(MediaClip, ValueTreeKeepsTheLastOfARepeatedKey) {
    Gen g(1);
    Clip c = make_media(g);
    const std::string text = json::to_text(ClipItem(c)).value();
    const std::string second = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
    const std::string twice = text.substr(0, text.size() - 1) + R"(,"id":")" + second + "\"}";
    EXPECT_EQ(json::from_text<ClipItem>(twice).error().message(), "duplicate field `id`");
    const auto back = json::from_value<ClipItem>(json::parse_value(twice).value());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->id(), id_of(second.c_str()));
}

// A held frame that is not a finite number has no JSON form its reader
// takes back; writing null would silently drop the freeze, so the writer
// refuses instead.
TEST(MediaClip, NonFiniteFreezeFrameIsNotWritten) {
    Gen g(2);
    Clip c = make_media(g);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        c.freeze_frame = bad;
        EXPECT_FALSE(json::to_text(ClipItem(c)));
        EXPECT_FALSE(json::to_value(ClipItem(c)));
    }
}

TEST(MediaClip, DebugTextListsAllFieldsInOrder) {
    Gen g(3);
    Clip c = make_media(g);
    c.label_color = "Teal";
    c.linked_clip_id.reset();
    const std::string text = to_debug_string(c);
    EXPECT_TRUE(text.starts_with("Clip { id: " + c.id.to_string() + ", media_ref: ")) << text;
    std::size_t at = 0;
    for (const char* key :
         {"media_ref", "track_id", "timeline_in", "timeline_out", "source_in", "source_out",
          "audio_source_in", "audio_source_out", "speed", "source_speed_points", "reverse",
          "opacity", "spatial", "audio_volume", "audio_muted", "is_enabled", "linked_clip_id",
          "is_linked", "transition_in", "transition_out", "audio_crossfade_in",
          "audio_crossfade_out", "masks", "color_ops", "effects", "audio_effects", "blend_mode",
          "freeze_frame", "label_color", "group_id"}) {
        const std::size_t found = text.find(std::string(", ") + key + ": ", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_NE(text.find("linked_clip_id: None, "), std::string::npos);
    EXPECT_NE(text.find("label_color: Some(\"Teal\"), "), std::string::npos);
}

}  // namespace
}  // namespace tavik::types::clip::testing

// Clip items of all six kinds against the reference table (the kinds' own
// field rules, the tag anywhere or by index inside buffered content, the
// array forms short and long), then the handle itself: accessors, moves
// that keep the record in place, deep copies, equality and debug text.

#include <algorithm>

#include "src/types/clip/timeline_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

TEST(ClipItem, MatchesReferenceTable) {
    using types::testing::outcomes_of;
    EXPECT_GT(types::testing::check_table(
                  "clip_item_cases.jsonl",
                  {
                      {"ClipItem", outcomes_of<ClipItem>()},
                      {"ClipList", outcomes_of<std::vector<ClipItem>>()},
                      {"CaptionClip", outcomes_of<CaptionClip>()},
                      {"CaptionTypographyTransform", outcomes_of<CaptionTypographyTransform>()},
                  }),
              100u);
}

TEST(ClipItem, EveryKindWritesItsTagFirstAndRoundTrips) {
    Gen g(4103);
    for (int i = 0; i < 60; ++i) {
        for (int k = 0; k < 6; ++k) {
            const ClipItem item = make_item(g, static_cast<ClipKind>(k));
            EXPECT_EQ(item.kind(), static_cast<ClipKind>(k));
            const std::string compact = json::to_text(item).value();
            static constexpr const char* kTags[] = {"media",      "text",       "caption",
                                                    "colormatte", "adjustment", "nested"};
            EXPECT_TRUE(compact.starts_with(std::string(R"({"type":")") + kTags[k] + R"(","id":")"))
                << compact;
            expect_round_trip(item);
            if (HasFailure()) return;
        }
    }
}

TEST(ClipItem, AccessorsReachEveryKind) {
    Gen g(7);
    for (int k = 0; k < 6; ++k) {
        ClipItem item = make_item(g, static_cast<ClipKind>(k));
        const Time out = item.timeline_out();
        const utils::Uuid id = item.visit([](const auto& r) { return r.id; });
        EXPECT_EQ(item.id(), id);
        // Past the end on purpose: the item keeps whatever it is given.
        item.set_timeline_in(Time{out.num + 1000, out.den});
        EXPECT_EQ(item.timeline_in(), (Time{out.num + 1000, out.den}));
        EXPECT_EQ(item.timeline_out(), out);
        item.set_timeline_out(Time{-3, 7});
        EXPECT_EQ(item.visit([](const auto& r) { return r.timeline_out; }), (Time{-3, 7}));
    }
}

TEST(ClipItem, MovingMovesTheHandleNotTheRecord) {
    Gen g(8);
    std::vector<ClipItem> track;
    for (int i = 0; i < 16; ++i) track.push_back(make_item(g));
    std::vector<const void*> records;
    for (const ClipItem& item : track) records.push_back(item.visit([](const auto& r) -> const void* { return &r; }));
    std::reverse(track.begin(), track.end());
    std::reverse(records.begin(), records.end());
    for (std::size_t i = 0; i < track.size(); ++i) {
        EXPECT_EQ(track[i].visit([](const auto& r) -> const void* { return &r; }), records[i]);
    }
    EXPECT_LE(sizeof(ClipItem), 2 * sizeof(void*));
}

TEST(ClipItem, CopiesAreDeepAndEqualityIsPerKindAndField) {
    Gen g(9);
    const ClipItem nested = make_nested(g);
    ClipItem copy = nested;
    EXPECT_EQ(copy, nested);
    EXPECT_NE(copy.get_if<NestedClip>(), nested.get_if<NestedClip>());
    copy.set_timeline_out(copy.timeline_out() + Time{1, 1});
    EXPECT_NE(copy, nested);
    EXPECT_EQ(nested.timeline_out(), nested.get_if<NestedClip>()->timeline_out);

    // The same common fields in two kinds never make two items equal.
    ColorMatteClip matte = make_matte(g);
    AdjustmentLayerClip adjustment;
    adjustment.id = matte.id;
    adjustment.track_id = matte.track_id;
    adjustment.timeline_in = matte.timeline_in;
    adjustment.timeline_out = matte.timeline_out;
    EXPECT_NE(ClipItem(matte), ClipItem(adjustment));

    Clip media = make_media(g);
    media.opacity = Static<double>{std::nan("")};
    const ClipItem a(media);
    EXPECT_NE(a, a) << "NaN is never equal";
}

TEST(ClipItem, DebugTextNamesTheKind) {
    ColorMatteClip matte;
    matte.id = id_of("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    matte.track_id = id_of("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    matte.timeline_out = Time{5, 1};
    matte.color = "#FF0000";
    matte.opacity = Static<double>{1.0};
    matte.group_id = id_of("0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d");
    EXPECT_EQ(to_debug_string(ClipItem(matte)),
              "ColorMatte(ColorMatteClip { id: 3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e, track_id: "
              "7c9e6679-7425-40de-944b-e07fc1f90ae7, timeline_in: Time { num: 0, den: 1 }, "
              "timeline_out: Time { num: 5, den: 1 }, color: \"#FF0000\", opacity: Static { value: "
              "1.0 }, spatial: SpatialOps { position: None, scale: None, rotation: None, anchor: "
              "None, crop: None }, blend_mode: Normal, label_color: None, group_id: "
              "Some(0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d) })");
    Gen g(10);
    const char* names[] = {"Media(Clip { ", "Text(TextClip { ", "Caption(CaptionClip { ",
                           "ColorMatte(ColorMatteClip { ", "Adjustment(AdjustmentLayerClip { ",
                           "Nested(NestedClip { "};
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(to_debug_string(make_item(g, static_cast<ClipKind>(k))).starts_with(names[k]));
    }
}

}  // namespace
}  // namespace tavik::types::clip::testing

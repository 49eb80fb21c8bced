// The plate split of a transform drag: which side needs a plate, the
// refusals in their order, and what each plate keeps of the sequence.

#include "preview/monitors/program/spatial_plates.hpp"

#include <gtest/gtest.h>

#include "types/clip/item.hpp"
#include "types/track.hpp"
#include "types/video_effect.hpp"

namespace tavik::commands::metal_preview::program::spatial_plates {
namespace {

namespace d = preview::descriptor;
using types::clip::BlendMode;

d::ActiveClipLayer media(std::uint32_t track, BlendMode blend = BlendMode::Normal) {
    auto layer = std::make_unique<d::ActiveMediaLayer>();
    layer->z_index = track;
    layer->blend_mode = blend;
    return layer;
}
d::ActiveClipLayer adjustment(std::uint32_t track) {
    auto layer = std::make_unique<d::ActiveAdjustmentLayer>();
    layer->z_index = track;
    return layer;
}
d::ActiveClipLayer solid(std::uint32_t track, BlendMode blend) {
    auto layer = std::make_unique<d::ActiveSolidLayer>();
    layer->z_index = track;
    layer->blend_mode = blend;
    return layer;
}
d::ActiveClipLayer title(std::uint32_t track) {
    auto layer = std::make_unique<d::ActiveTextLayerItem>();
    layer->layer.z_order = track;
    return layer;
}

types::clip::Clip clip_at(int n, bool matte = false) {
    types::clip::Clip clip;
    clip.id = utils::Uuid::v4();
    clip.timeline_in = {0, 1};
    clip.timeline_out = {n + 1, 1};
    if (matte) clip.effects.push_back({utils::Uuid::v4(), true, types::effect_kind::TrackMatteKey{}, std::nullopt, {}});
    return clip;
}

// V0, A1, V2 (dragged), A3, V4, each with one clip; a matte on V0 when asked.
types::Sequence sequence(bool matte_on_v0 = false, bool hidden_matte_track = false) {
    types::Sequence s;
    for (int i = 0; i < 5; ++i) {
        types::Track track;
        track.track_type = i % 2 == 1 ? types::TrackType::Audio : types::TrackType::Video;
        track.clips.push_back(clip_at(i, matte_on_v0 && i == 0));
        if (i == 0 && hidden_matte_track) track.is_visible = false;
        s.tracks.push_back(std::move(track));
    }
    return s;
}

std::vector<d::ActiveClipLayer> layers_of(std::vector<d::ActiveClipLayer (*)()> makers) {
    std::vector<d::ActiveClipLayer> out;
    for (auto make : makers) out.push_back(make());
    return out;
}

TEST(SpatialPlates, RefusalsComeInTheirOrderAndOnlyWhenAPlateIsNeeded) {
    types::Sequence linear = sequence();
    linear.color.working_space = types::SdrRec709Linear{};
    types::Sequence other_display = sequence();
    other_display.color.display = types::ColorSpaceId("p3");
    struct Case {
        const char* name;
        types::Sequence sequence;
        std::vector<d::ActiveClipLayer (*)()> layers;
        std::string refusal;  // empty: no refusal
    };
    using L = d::ActiveClipLayer (*)();
    const L dragged = [] { return media(2); };
    const L below = [] { return media(0); };
    const L above = [] { return media(4); };
    const L adjustment_below = [] { return adjustment(0); };
    const L adjustment_above = [] { return adjustment(4); };
    const L blended_above = [] { return solid(4, BlendMode::Multiply); };
    const L blended_below = [] { return media(0, BlendMode::Screen); };
    const L title_above = [] { return title(4); };
    std::vector<Case> cases;
    cases.push_back({"alone, linear space, matte elsewhere", linear, {dragged}, ""});
    cases.push_back({"alone, matte", sequence(true), {dragged}, ""});
    cases.push_back({"below, linear space", linear, {below, dragged}, "plates need the display-referred Rec.709 working space"});
    cases.push_back({"below, other display", other_display, {below, dragged}, "plates need the display-referred Rec.709 working space"});
    cases.push_back({"adjustment below", sequence(), {adjustment_below, dragged}, ""});
    cases.push_back({"blend below", sequence(), {blended_below, dragged}, ""});
    cases.push_back({"adjustment above", sequence(), {dragged, adjustment_above}, "an adjustment layer above the dragged clip"});
    cases.push_back({"blend above", sequence(), {dragged, blended_above}, "a blended layer above the dragged clip"});
    cases.push_back({"blend then adjustment", linear, {blended_above, adjustment_above}, "a blended layer above the dragged clip"});
    cases.push_back({"adjustment then blend", linear, {adjustment_above, blended_above}, "an adjustment layer above the dragged clip"});
    cases.push_back({"title above, linear", linear, {dragged, title_above}, "plates need the display-referred Rec.709 working space"});
    cases.push_back({"matte on a hidden track", sequence(true, true), {below, dragged}, "a track matte reads across the plate split"});
    cases.push_back({"space before matte", [] { auto s = sequence(true); s.color.working_space = types::SdrRec709Linear{}; return s; }(),
                     {above}, "plates need the display-referred Rec.709 working space"});
    for (Case& c : cases) {
        std::vector<d::ActiveClipLayer> layers = layers_of(c.layers);
        auto plates = plate_sequences(c.sequence, layers, 2);
        if (c.refusal.empty()) {
            EXPECT_TRUE(plates) << c.name << ": " << plates.error();
        } else {
            ASSERT_FALSE(plates) << c.name;
            EXPECT_EQ(plates.error(), c.refusal) << c.name;
        }
    }
}

TEST(SpatialPlates, EachPlateKeepsItsSideAndEveryAudioClip) {
    const types::Sequence s = sequence();
    std::vector<d::ActiveClipLayer> layers;
    layers.push_back(media(0));
    layers.push_back(media(2));
    layers.push_back(title(4));
    auto plates = plate_sequences(s, layers, 2);
    ASSERT_TRUE(plates);
    ASSERT_TRUE(plates->below && plates->above);
    const auto counts = [](const types::Sequence& plate) {
        std::vector<std::size_t> n;
        for (const auto& track : plate.tracks) n.push_back(track.clips.size());
        return n;
    };
    // Tracks are never removed; video at and above the dragged track empties below, at and below it above.
    EXPECT_EQ(counts(*plates->below), (std::vector<std::size_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(counts(*plates->above), (std::vector<std::size_t>{0, 1, 0, 1, 1}));

    std::vector<d::ActiveClipLayer> alone;
    alone.push_back(media(2));
    auto none = plate_sequences(s, alone, 2);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->below || none->above);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::spatial_plates

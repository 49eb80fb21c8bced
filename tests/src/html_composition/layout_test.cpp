// Which HTML graphic clips of a sequence the preview draws live above the
// picture and which must be baked, and where each plays.

#include "html_composition/layout.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "types/clip/item.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::html_composition_layout {
namespace {

namespace fs = std::filesystem;
using types::Time;

utils::Uuid id(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

types::clip::Clip media_clip(int n, const utils::Uuid& media, Time in, Time out) {
    types::clip::Clip c;
    c.id = id(n);
    c.media_ref = media;
    c.timeline_in = in;
    c.timeline_out = out;
    return c;
}

types::clip::TextClip title(int n, Time in, Time out) {
    types::clip::TextClip c;
    c.id = id(n);
    c.timeline_in = in;
    c.timeline_out = out;
    return c;
}

types::clip::CaptionClip caption(int n, Time in, Time out) {
    types::clip::CaptionClip c;
    c.id = id(n);
    c.timeline_in = in;
    c.timeline_out = out;
    return c;
}

types::Track track(int n, std::vector<types::clip::ClipItem> items, bool visible = true,
                   types::TrackType type = types::TrackType::Video) {
    types::Track t;
    t.id = id(100 + n);
    t.track_type = type;
    t.is_visible = visible;
    t.clips = std::move(items);
    return t;
}

class GraphicLayout : public ::testing::Test {
protected:
    test::ScratchDir scratch{"graphic-layout"};
    types::Sequence sequence;
    std::vector<types::MediaItem> media;
    const utils::Uuid graphic = id(50);
    const utils::Uuid footage = id(51);

    void SetUp() override {
        sequence.fps = 30;
        sequence.width = 1920;
        sequence.height = 1080;
        const fs::path document = scratch.path() / "a.html";
        std::ofstream(document) << "<div data-composition-id='c' data-width='640' data-height='360' "
                                   "data-duration='20'></div>";
        types::MediaItem g;
        g.id = graphic;
        g.file_path = document.string();
        g.media_info.codec_video = "html-composition";
        media.push_back(g);
        types::MediaItem f;
        f.id = footage;
        f.file_path = (scratch.path() / "f.mov").string();
        f.media_info.codec_video = "h264";
        media.push_back(f);
    }

    // clip id → overlay, in graphic_clips order.
    std::vector<std::pair<utils::Uuid, bool>> overlays() const {
        std::vector<std::pair<utils::Uuid, bool>> out;
        for (const auto& c : graphic_clips(sequence, media)) out.emplace_back(c.clip_id, c.overlay);
        return out;
    }
};

TEST_F(GraphicLayout, NoHtmlMediaMeansNoGraphics) {
    media.erase(media.begin());
    sequence.tracks.push_back(track(1, {media_clip(1, footage, {0, 1}, {5, 1})}));
    EXPECT_TRUE(graphic_clips(sequence, media).empty());
    media[0].media_info.codec_video = "html-composition";
    media[0].is_offline = true;
    EXPECT_TRUE(graphic_clips(sequence, media).empty());
}

TEST_F(GraphicLayout, OpaqueItemsAboveCoverAGraphic) {
    sequence.tracks = {
        track(1, {media_clip(1, graphic, {0, 1}, {5, 1})}),
        track(2, {title(2, {2, 1}, {3, 1})}),
        track(3, {media_clip(3, graphic, {0, 1}, {10, 1})}),
    };
    EXPECT_EQ(overlays(), (std::vector<std::pair<utils::Uuid, bool>>{{id(3), true}, {id(1), false}}));
    // Moved off the graphic, the title covers nothing.
    sequence.tracks[1] = track(2, {title(2, {6, 1}, {7, 1})});
    EXPECT_EQ(overlays(), (std::vector<std::pair<utils::Uuid, bool>>{{id(3), true}, {id(1), true}}));
    EXPECT_EQ(overlay_graphic_clips(sequence, media), (std::set<utils::Uuid>{id(1), id(3)}));
}

TEST_F(GraphicLayout, OnlyCoveredGraphicsHideWhatIsBelow) {
    // V3 footage covers the V2 graphic, which is then baked and covers V1.
    sequence.tracks = {
        track(1, {media_clip(1, graphic, {0, 1}, {4, 1})}),
        track(2, {media_clip(2, graphic, {0, 1}, {4, 1})}),
        track(3, {media_clip(3, footage, {1, 1}, {2, 1})}),
    };
    EXPECT_EQ(overlays(), (std::vector<std::pair<utils::Uuid, bool>>{{id(2), false}, {id(1), false}}));
    // Without the footage the V2 graphic is an overlay and hides nothing.
    sequence.tracks.pop_back();
    EXPECT_EQ(overlays(), (std::vector<std::pair<utils::Uuid, bool>>{{id(2), true}, {id(1), true}}));
}

TEST_F(GraphicLayout, WhatNeverCovers) {
    types::clip::Clip disabled = media_clip(2, footage, {0, 1}, {10, 1});
    disabled.is_enabled = false;
    types::clip::Clip disabled_graphic = media_clip(4, graphic, {0, 1}, {10, 1});
    disabled_graphic.is_enabled = false;
    sequence.tracks = {
        track(1, {media_clip(1, graphic, {5, 1}, {8, 1})}),
        // Touching, not overlapping: ends where the graphic starts.
        track(2, {title(3, {0, 1}, {5, 1}), disabled, disabled_graphic}),
        track(3, {caption(5, {0, 1}, {10, 1})}),
        track(4, {title(6, {0, 1}, {10, 1})}, /*visible=*/false),
        track(5, {media_clip(7, footage, {0, 1}, {10, 1})}, true, types::TrackType::Audio),
    };
    EXPECT_EQ(overlays(), (std::vector<std::pair<utils::Uuid, bool>>{{id(1), true}}));
}

TEST_F(GraphicLayout, OfflineGraphicsAreOrdinaryOccluders) {
    types::MediaItem offline = media[0];
    offline.id = id(52);
    offline.is_offline = true;
    media.push_back(offline);
    sequence.tracks = {
        track(1, {media_clip(1, graphic, {0, 1}, {4, 1})}),
        track(2, {media_clip(2, offline.id, {1, 1}, {2, 1})}),
    };
    EXPECT_EQ(overlays(), (std::vector<std::pair<utils::Uuid, bool>>{{id(1), false}}));
}

TEST_F(GraphicLayout, TimingTrackNumbersAndPlacements) {
    sequence.fps = 29.97;
    types::clip::Clip clip = media_clip(1, graphic, {1, 3}, {2, 1});
    clip.source_in = {1, 2};
    sequence.tracks = {
        track(1, {}),
        track(2, {}, /*visible=*/false),
        track(3, {clip}),
    };
    const auto clips = graphic_clips(sequence, media);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].start, 10 * 1001 / 30000.0);
    EXPECT_EQ(clips[0].end, 60 * 1001 / 30000.0);
    EXPECT_EQ(clips[0].offset, 15 * 1001 / 30000.0);
    EXPECT_EQ(clips[0].track, 2u);
    EXPECT_EQ(clips[0].document, media[0].file_path);
    EXPECT_FALSE(clips[0].placement.has_value());

    const auto placements = html_composition::graphics_placements(sequence, media);
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0], (html_engine::GraphicsPlacement{media[0].file_path, clips[0].start, clips[0].end,
                                                              clips[0].offset, 2, std::nullopt}));
}

TEST(GraphicGrid, SnapsToTheNearestFrame) {
    struct Case {
        std::int64_t num;
        std::uint32_t den;
        double fps;
        double seconds;
    };
    const std::vector<Case> cases = {
        {1, 3, 29.97, 10 * 1001 / 30000.0},
        {1, 60, 30, 1 / 30.0},      // half a frame rounds up
        {1, 61, 30, 0},             // just under half a frame
        {5, 2, 24, 2.5},
        {5, 2, 25, 63 / 25.0},  // frame 62.5 rounds up
        {-1, 2, 30, -0.5},          // negative times are left as they are
        {1, 3, 24, 8 / 24.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(grid_seconds(c.num, c.den, c.fps), c.seconds) << c.num << "/" << c.den;
}

// A frame source hands back the request the compiler wrote as its name.
TEST(GraphicRequestText, ReadsBackWhatItWrote) {
    const auto clip = utils::Uuid::parse("00000000-0000-4000-8000-000000000007");
    ASSERT_TRUE(clip);
    for (const GraphicRequest& request : {GraphicRequest{*clip, "/p/graphics/a.html", std::nullopt},
                                          GraphicRequest{*clip, "/p/graphics/b.html", R"({"beats":{"x":1}})"}}) {
        const auto text = request.to_json();
        ASSERT_TRUE(text);
        EXPECT_EQ(GraphicRequest::from_json(*text), request) << *text;
    }
    for (const char* text : {"", "[]", "{}", R"({"document":""})", R"({"document":7})", "not json"}) {
        EXPECT_EQ(GraphicRequest::from_json(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tavik::html_composition_layout

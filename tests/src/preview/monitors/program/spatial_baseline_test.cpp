// The source raster of a transform drag: the one-clip sequence it renders
// from, the file stamps that key it, and the one-entry cache (fed with cut
// frames, so no render runs here).

#include "preview/monitors/program/spatial_baseline.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::metal_preview::program::spatial_baseline {
namespace {

types::MediaItem media_at(const std::filesystem::path& path) {
    types::MediaItem item;
    item.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    item.file_path = path.string();
    item.media_info.width = 640;
    item.media_info.height = 480;
    return item;
}

mlt::timeline::BgraFrame cut_frame(std::uint8_t value) {
    mlt::timeline::BgraFrame frame;
    frame.bytes.buffer().assign(16, value);
    frame.width = 2;
    frame.height = 2;
    frame.stride = 8;
    return frame;
}

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(SourceRasterSequence, TheClipAloneUntransformedAtTheMediaSize) {
    types::MediaItem media = media_at("/nowhere.mp4");
    types::Sequence sequence = test::one_clip_sequence({.media = media.id, .width = 1920, .height = 1080});
    sequence.version = 12;
    auto& clip = *sequence.tracks[0].clips[0].get_if<types::clip::Clip>();
    clip.spatial.rotation = types::Static<double>{30.0};
    // Another track with another clip of the same media.
    types::Track other = sequence.tracks[0];
    other.clips[0].get_if<types::clip::Clip>()->id = utils::Uuid::v4();
    sequence.tracks.push_back(other);

    auto raster = source_raster_sequence(sequence, clip.id, media);
    ASSERT_TRUE(raster) << raster.error();
    EXPECT_EQ(raster->width, 640u);
    EXPECT_EQ(raster->height, 480u);
    EXPECT_EQ(raster->version, 0u);
    ASSERT_EQ(raster->tracks.size(), 1u);
    ASSERT_EQ(raster->tracks[0].clips.size(), 1u);
    const auto& kept = *raster->tracks[0].clips[0].get_if<types::clip::Clip>();
    EXPECT_EQ(kept.id, clip.id);
    EXPECT_EQ(kept.spatial, types::SpatialOps{});
}

TEST(SourceRasterSequence, RefusalsInTheirOrder) {
    const types::MediaItem base = media_at("/nowhere.mp4");
    const types::Sequence one = test::one_clip_sequence({.media = base.id, .width = 1920, .height = 1080});
    const utils::Uuid clip = one.tracks[0].clips[0].get_if<types::clip::Clip>()->id;
    struct Case {
        const char* name;
        std::function<void(types::Sequence&, types::MediaItem&)> change;
        std::string refusal;
    };
    const Case cases[] = {
        {"sequence aspect 0.9", [](auto& s, auto&) { s.pixel_aspect_ratio = 0.9f; }, "source baseline requires square pixels"},
        {"media aspect", [](auto&, auto& m) { m.media_info.pixel_aspect_ratio = 1.5; }, "source baseline requires square pixels"},
        {"square before offline", [](auto& s, auto& m) { s.pixel_aspect_ratio = 2; m.is_offline = true; }, "source baseline requires square pixels"},
        {"offline", [](auto&, auto& m) { m.is_offline = true; }, "source raster unavailable"},
        {"no width", [](auto&, auto& m) { m.media_info.width = 0; }, "source raster unavailable"},
        {"same clip twice", [](auto& s, auto&) { s.tracks.push_back(s.tracks[0]); }, "selected media clip is not unique"},
        {"other media", [](auto&, auto& m) { m.id = utils::Uuid::v4(); }, "selected media clip is not unique"},
        {"hidden track", [](auto& s, auto&) { s.tracks[0].is_visible = false; }, "selected clip is not visible video"},
        {"audio track", [](auto& s, auto&) { s.tracks[0].track_type = types::TrackType::Audio; }, "selected clip is not visible video"},
    };
    for (const Case& c : cases) {
        types::Sequence s = one;
        types::MediaItem m = base;
        c.change(s, m);
        auto raster = source_raster_sequence(s, clip, m);
        ASSERT_FALSE(raster) << c.name;
        EXPECT_EQ(raster.error(), c.refusal) << c.name;
    }
}

TEST(FileStamp, ARewriteChangesTheStampAndAMissingFileHasNone) {
    test::ScratchDir dir("file-stamp");
    const auto path = dir.path() / "clip.mp4";
    write(path, "first");
    const auto first = file_stamp(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(file_stamp(path), first);
    EXPECT_EQ(first->size, 5u);
    write(path, "second!");
    EXPECT_NE(file_stamp(path), first);
    EXPECT_EQ(file_stamp(dir.path() / "missing.mp4"), std::nullopt);
    // Links are followed: the link stamps as its target.
    std::filesystem::create_symlink(path, dir.path() / "link.mp4");
    EXPECT_EQ(file_stamp(dir.path() / "link.mp4"), file_stamp(path));
}

TEST(SourceRasterCache, OneRasterIsKeptUntilItsFramesOrFilesChange) {
    test::ScratchDir dir("source-raster");
    const auto path = dir.path() / "clip.mp4";
    write(path, "media");
    types::MediaItem media = media_at(path);
    const types::Sequence raster = *source_raster_sequence(
        test::one_clip_sequence({.media = media.id, .width = 640, .height = 480}),
        *utils::Uuid::parse("00000000-0000-4000-8000-0000000000d1"), media);

    auto first = render_source_raster(nullptr, raster, media, 5, false, false, cut_frame(1));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(cached_source_raster(raster, media, 5, false), *first);
    // A repeat answers the slot's raster and drops the cut it was handed.
    auto again = render_source_raster(nullptr, raster, media, 5, false, false, cut_frame(2));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // Another frame or the proxy mode is another key.
    EXPECT_EQ(cached_source_raster(raster, media, 6, false), nullptr);
    EXPECT_EQ(cached_source_raster(raster, media, 5, true), nullptr);

    // Rewriting the media file misses.
    write(path, "media rewritten");
    EXPECT_EQ(cached_source_raster(raster, media, 5, false), nullptr);

    // Without a cut and without a runtime the render fails and the slot is left empty.
    auto failed = render_source_raster(nullptr, raster, media, 5, false, false, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "MLT runtime unavailable");
    EXPECT_FALSE(source_raster_slot_filled());

    // A file that cannot be stamped renders every time and is never kept.
    types::MediaItem gone = media;
    gone.file_path = (dir.path() / "gone.mp4").string();
    ASSERT_TRUE(render_source_raster(nullptr, raster, gone, 5, false, false, cut_frame(3)));
    EXPECT_FALSE(source_raster_slot_filled());
}

TEST(SourceRasterCache, InProxyModeAProxyThatAppearsLaterChangesTheKey) {
    test::ScratchDir dir("source-raster-proxy");
    write(dir.path() / "clip.mp4", "media");
    types::MediaItem media = media_at(dir.path() / "clip.mp4");
    media.proxy_path = (dir.path() / "clip.proxy.mp4").string();
    const types::Sequence raster = *source_raster_sequence(
        test::one_clip_sequence({.media = media.id, .width = 640, .height = 480}),
        *utils::Uuid::parse("00000000-0000-4000-8000-0000000000d1"), media);
    ASSERT_TRUE(render_source_raster(nullptr, raster, media, 0, true, false, cut_frame(1)));
    EXPECT_NE(cached_source_raster(raster, media, 0, true), nullptr);
    write(*media.proxy_path, "proxy");
    EXPECT_EQ(cached_source_raster(raster, media, 0, true), nullptr);
    // Outside proxy mode the proxy is not part of the key.
    ASSERT_TRUE(render_source_raster(nullptr, raster, media, 0, false, false, cut_frame(1)));
    write(*media.proxy_path, "proxy rewritten");
    EXPECT_NE(cached_source_raster(raster, media, 0, false), nullptr);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::spatial_baseline

#include "mlt_engine/compiler/offline_slate.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "fonts/resolver.hpp"
#include "preview/text_raster/png.hpp"

#include "src/mlt_engine/compiler/support/rgba_asset_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
using types::Time;

struct Box {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The box of pixels that differ from the first pixel.
Box changed_box(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
    Box box{width, height, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
            if (std::equal(p, p + 4, rgba.data())) continue;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
        }
    }
    return box;
}

class OfflineSlateTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"offline-slate"};
    test::ScopedEnv env_{"TAVIK_MLT_TEXT_CACHE_DIR", (scratch_.path() / "assets").string()};
    RenderContext render;

    OfflineSlateTest() {
        render.frame_rate_num = 25;
        render.frame_rate_den = 1;
        render.duration_frames = 250;
        render.sequence_width = render.profile_width = 320;
        render.sequence_height = render.profile_height = 180;
    }

    static types::clip::Clip clip(Time in, Time out) {
        types::clip::Clip c;
        c.id = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-000000000009");
        c.timeline_in = in;
        c.timeline_out = out;
        c.opacity = types::Static<double>{0.25};  // not applied to the slate
        return c;
    }
};

TEST_F(OfflineSlateTest, SlateIsDarkRedWithCentredWhiteText) {
    struct Case {
        std::uint32_t w, h;
        float text_size;
    };
    for (const Case& tc : {Case{1920, 1080, 64.8f}, Case{160, 90, 16.0f}}) {
        auto pixels = draw_offline_fill(OfflineMediaFill::Slate, tc.w, tc.h);
        ASSERT_TRUE(pixels) << pixels.error().message();
        ASSERT_EQ(pixels->size(), std::size_t{tc.w} * tc.h * 4);
        const std::vector<std::uint8_t> background{0x4A, 0x20, 0x20, 0xFF};
        EXPECT_EQ(std::vector<std::uint8_t>(pixels->begin(), pixels->begin() + 4), background);

        // The text picture of that size, blended at the centre.
        preview::ActiveTextLayer layer;
        layer.content = "Media Offline";
        layer.font_family = fonts::resolve_font_family("Helvetica", layer.content).family;
        layer.font_size = tc.text_size;
        auto text = preview::text_raster::png::text_rgba_raster(layer);
        ASSERT_TRUE(text);
        const std::uint32_t left = (tc.w - text->width) / 2;
        const std::uint32_t top = (tc.h - text->height) / 2;
        int opaque = 0;
        for (std::uint32_t y = 0; y < text->height; ++y) {
            for (std::uint32_t x = 0; x < text->width; ++x) {
                const std::uint8_t* src = text->pixels.data() + (std::size_t{y} * text->width + x) * 4;
                const std::uint8_t* dst = pixels->data() + (std::size_t{top + y} * tc.w + left + x) * 4;
                if (src[3] == 255) {
                    ++opaque;
                    ASSERT_EQ(std::vector<std::uint8_t>(dst, dst + 4), (std::vector<std::uint8_t>{255, 255, 255, 255}));
                } else if (src[3] == 0) {
                    ASSERT_EQ(std::vector<std::uint8_t>(dst, dst + 4), background);
                }
            }
        }
        EXPECT_GT(opaque, 0) << tc.w;
        for (std::size_t i = 3; i < pixels->size(); i += 4) ASSERT_EQ((*pixels)[i], 255);
        // Nothing is drawn outside the text picture's place.
        const Box box = changed_box(*pixels, tc.w, tc.h);
        EXPECT_GE(box.x0, left);
        EXPECT_LE(box.x1, left + text->width);
        EXPECT_GE(box.y0, top);
        EXPECT_LE(box.y1, top + text->height);
    }
    auto black = draw_offline_fill(OfflineMediaFill::Black, 4, 2);
    ASSERT_TRUE(black);
    for (std::size_t i = 0; i < black->size(); ++i) EXPECT_EQ((*black)[i], i % 4 == 3 ? 255 : 0);
}

TEST_F(OfflineSlateTest, VideoClipGetsTheCachedSlateAndExportsGetBlack) {
    auto first = compile_offline_media_clip(clip({1, 1}, {3, 1}), tl::TrackKind::VideoOnly, render);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->has_value());
    const tl::ClipSpec& spec = **first;
    EXPECT_EQ(spec.timeline_start, 25u);
    EXPECT_EQ(spec.duration, 50u);
    EXPECT_EQ(spec.opacity, 1.0);
    EXPECT_FALSE(spec.opacity_curve);
    EXPECT_TRUE(spec.video_filters.empty());
    ASSERT_TRUE(spec.transform);
    EXPECT_EQ(spec.transform->source_width, 320u);
    EXPECT_EQ(spec.transform->scale_x, 1.0);
    const auto* still = std::get_if<tl::clip_source::RgbaStill>(&spec.source.kind);
    ASSERT_NE(still, nullptr);
    auto read = test::read_rgba_asset(still->path);
    ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<test::ReadRgbaAsset>(read).width, 320);

    // A second clip of the same size shares the file; once deleted, it is drawn again.
    auto second = compile_offline_media_clip(clip({5, 1}, {6, 1}), tl::TrackKind::VideoOnly, render);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(std::get<tl::clip_source::RgbaStill>((*second)->source.kind).path, still->path);
    fs::remove(still->path);
    auto redrawn = compile_offline_media_clip(clip({5, 1}, {6, 1}), tl::TrackKind::VideoOnly, render);
    ASSERT_TRUE(redrawn && *redrawn);
    EXPECT_TRUE(fs::is_regular_file(still->path));

    render.is_export = true;
    auto exported = compile_offline_media_clip(clip({1, 1}, {3, 1}), tl::TrackKind::VideoOnly, render);
    ASSERT_TRUE(exported && *exported);
    const auto& black_path = std::get<tl::clip_source::RgbaStill>((*exported)->source.kind).path;
    EXPECT_NE(black_path, still->path);
    auto black = test::read_rgba_asset(black_path);
    ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(black));
    EXPECT_EQ(std::get<test::ReadRgbaAsset>(black).at(0).front(), 0);
}

TEST_F(OfflineSlateTest, AudioTracksAndEmptyClips) {
    auto audio = compile_offline_media_clip(clip({1, 1}, {3, 1}), tl::TrackKind::AudioOnly, render);
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->has_value());
    auto empty = compile_offline_media_clip(clip({1, 1}, {101, 100}), tl::TrackKind::VideoOnly, render);
    ASSERT_FALSE(empty);
    const auto* invalid = empty.error().as<compile_error_kind::InvalidTime>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->field, "clip duration");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler

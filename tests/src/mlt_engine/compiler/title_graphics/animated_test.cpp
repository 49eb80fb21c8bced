#include "mlt_engine/compiler/title_graphics/animated.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/support/rgba_asset_reader.hpp"
#include "src/mlt_engine/compiler/title_graphics/fake_title_renderer.hpp"
#include "src/mlt_engine/compiler/title_graphics/render_context.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
using preview::descriptor::ActiveTextLayerItem;

const utils::Uuid kLayer = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-0000000000aa");

GraphicsRaster picture(std::uint32_t w, std::uint32_t h, float px, float py, std::uint8_t value) {
    return {std::vector<std::uint8_t>(std::size_t{w} * h * 4, value), {px, py}, w, h};
}

ActiveLayer text_layer(std::string content) {
    ActiveTextLayerItem item{kLayer, {}};
    item.layer.content = std::move(content);
    item.layer.font_family = "DejaVu Sans";
    item.layer.font_size = 24;
    return item;
}

TEST(AlignOnCanvas, PivotsCoincideOnOneCanvas) {
    auto aligned = align_on_canvas({picture(10, 10, 5, 5, 1), picture(20, 10, 2, 5, 2)});
    ASSERT_TRUE(aligned) << aligned.error().message();
    const auto& [frames, painted] = *aligned;
    EXPECT_EQ(painted.width, 23u);  // left 5 + right 18
    EXPECT_EQ(painted.height, 10u);
    EXPECT_EQ(painted.pivots, (std::vector<std::pair<float, float>>{{5, 5}, {5, 5}}));
    // Frame 1 sits at offset (3, 0): columns 0..2 stay transparent.
    const auto px = [&](std::size_t f, std::size_t x, std::size_t y) { return frames[f][(y * 23 + x) * 4]; };
    EXPECT_EQ(px(0, 0, 0), 1);
    EXPECT_EQ(px(0, 10, 0), 0);
    EXPECT_EQ(px(1, 2, 9), 0);
    EXPECT_EQ(px(1, 3, 9), 2);
    EXPECT_EQ(px(1, 22, 0), 2);

    // A half-pixel pivot rounds its offset away from zero.
    auto half = align_on_canvas({picture(4, 1, 3, 0, 1), picture(4, 1, 2.5f, 0, 1)});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->second.pivots[1], (std::pair<float, float>{3.5f, 0}));
}

TEST(AlignOnCanvas, RefusesWhatCannotBePlaced) {
    struct Case {
        std::vector<GraphicsRaster> pictures;
        const char* reason;
    };
    const Case cases[] = {
        {{picture(2, 2, std::nanf(""), 0, 1)}, "frame contains a non-finite pivot"},
        {{picture(2, 2, INFINITY, 0, 1)}, "frame contains a non-finite pivot"},
        {{picture(0, 2, 0, 1, 1)}, "canvas width overflowed"},
        {{picture(2, 0, 1, 0, 1)}, "canvas height overflowed"},
    };
    for (const auto& tc : cases) {
        auto result = align_on_canvas(tc.pictures);
        ASSERT_FALSE(result) << tc.reason;
        EXPECT_EQ(result.error().message(), std::string("text rasterization failed (animated text canvas): ") + tc.reason);
    }
}

class PaintedMemoryTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"animated-titles"};
    test::ScopedEnv env_{"TAVIK_MLT_TEXT_CACHE_DIR", (scratch_.path() / "assets").string()};
    FrameLayerFn frames_of(std::string content) {
        return [content](std::uint32_t j, const GraphicsFrameGrid&) -> CompileResult<ActiveLayer> {
            return text_layer(content + std::string(j % 2, '!'));
        };
    }
};

TEST_F(PaintedMemoryTest, UnchangedTitleIsPaintedOnceUntilItsFileGoes) {
    test::InstalledTitleRenderer html;
    const auto compile = [&] {
        return compile_rasterized_overlay_sequence(kLayer, {0, 1}, {1, 1}, context(), frames_of("Remembered"));
    };
    auto first = compile();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(html.renderer->sequence_calls, 1);
    const fs::path path = std::get<tl::clip_source::RgbaAnimated>(first->source.kind).path;
    auto read = test::read_rgba_asset(path);
    ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<test::ReadRgbaAsset>(read).table.size(), 25u);
    EXPECT_EQ(std::get<test::ReadRgbaAsset>(read).pictures.size(), 1u);  // equal frames stored once

    auto second = compile();
    ASSERT_TRUE(second);
    EXPECT_EQ(html.renderer->sequence_calls, 1);
    EXPECT_EQ(*second, *first);

    fs::remove(path);
    ASSERT_TRUE(compile());
    EXPECT_EQ(html.renderer->sequence_calls, 2);
    EXPECT_TRUE(fs::is_regular_file(path));

    // Without the renderer there is no key: every compile paints again.
    test::ScopedEnv native{"TAVIK_TITLES_CORETEXT", "1"};
    EXPECT_FALSE(painted_key({text_layer("Remembered")}));
    ASSERT_TRUE(compile());
    EXPECT_EQ(html.renderer->sequence_calls, 2);
}

TEST_F(PaintedMemoryTest, CaptionLayersHaveNoKeyAndAFullMemoryEmptiesAtOnce) {
    test::InstalledTitleRenderer html;
    auto caption = std::get<ActiveTextLayerItem>(text_layer("Caption"));
    caption.caption = true;
    EXPECT_FALSE(painted_key({caption}));
    EXPECT_TRUE(painted_key({text_layer("Title")}));

    const PaintedSequence painted{"/nowhere.srgba", {{0, 0}}, 1, 1};
    PaintedKey key{};
    for (std::uint32_t n = 1; painted_count() < 64; ++n) {
        key[0] = std::uint8_t(n);
        key[1] = std::uint8_t(n >> 8);
        key[31] = 0xEE;
        remember_painted(key, painted);
    }
    key[31] = 0xEF;
    remember_painted(key, painted);
    EXPECT_EQ(painted_count(), 1u);
    // Its file does not exist, so it is not answered.
    EXPECT_FALSE(painted_sequence(key));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::title_graphics

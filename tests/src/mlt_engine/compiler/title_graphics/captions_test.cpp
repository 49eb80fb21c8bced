#include "mlt_engine/compiler/title_graphics/captions.hpp"

#include <gtest/gtest.h>

#include "mlt_engine/compiler/title_graphics/animated.hpp"
#include "src/mlt_engine/compiler/support/rgba_asset_reader.hpp"
#include "src/mlt_engine/compiler/title_graphics/render_context.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/caption/projection/projection.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {
namespace {

namespace tl = mlt::timeline;

class CaptionClipsTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"caption-clips"};
    test::ScopedEnv env_{"TAVIK_MLT_TEXT_CACHE_DIR", (scratch_.path() / "assets").string()};
    types::caption::CaptionDocument document = types::caption::CaptionDocument::create("Captions");

    types::clip::CaptionClip cue(std::string text) {
        types::caption::CaptionCue c;
        c.id = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-0000000000cc");
        c.start = {1, 1};
        c.end = {3, 1};
        c.text = std::move(text);
        document.files.front().layers.front().cues = {c};
        auto clips = types::caption::projection::project_document_cues(document, document.id, std::nullopt);
        EXPECT_EQ(clips.size(), 1u);
        return clips.front();
    }
};

TEST_F(CaptionClipsTest, PlainCueIsOneStillPicture) {
    const auto clip = cue("Hello");
    auto spec = compile_document_caption_clip(clip, document, context());
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(spec->timeline_start, 25u);
    EXPECT_EQ(spec->duration, 50u);
    const auto* still = std::get_if<tl::clip_source::RgbaStill>(&spec->source.kind);
    ASSERT_NE(still, nullptr);
    auto read = test::read_rgba_asset(still->path);
    ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(read)) << std::get<std::string>(read);
    // The same clip through the track's path gives the same picture.
    auto direct = compile_caption_clip(clip, context());
    ASSERT_TRUE(direct);
    EXPECT_EQ(std::get<tl::clip_source::RgbaStill>(direct->source.kind).path, still->path);
}

TEST_F(CaptionClipsTest, FadingAndSungCuesArePaintedEveryFrame) {
    for (const char* text : {"{\\fad(200,300)}Hello", "{\\2c&H0000FF&\\k50}Hel{\\k50}lo", "{\\t(0,1000,\\fscx200)}Hello"}) {
        SCOPED_TRACE(text);
        const auto clip = cue(text);
        auto spec = compile_document_caption_clip(clip, document, context());
        ASSERT_TRUE(spec) << spec.error().message();
        const auto* animated = std::get_if<tl::clip_source::RgbaAnimated>(&spec->source.kind);
        ASSERT_NE(animated, nullptr);
        auto read = test::read_rgba_asset(animated->path);
        ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(read)) << std::get<std::string>(read);
        const auto& asset = std::get<test::ReadRgbaAsset>(read);
        EXPECT_EQ(asset.table.size(), 50u);
        // The picture changes along the caption, and still spans repeat.
        EXPECT_GT(asset.pictures.size(), 1u);
        EXPECT_LT(asset.pictures.size(), 50u);
    }
}

TEST_F(CaptionClipsTest, VanishedDocumentPartsAreErrors) {
    const auto clip = cue("Hello");
    const std::string id = clip.id.to_string();
    auto no_file = document;
    no_file.active_file_id.reset();
    EXPECT_EQ(compile_document_caption_clip(clip, no_file, context()).error().message(),
              "text rasterization failed (" + id + "): active caption file disappeared while compiling");
    auto no_cue = document;
    no_cue.files.front().layers.front().cues.clear();
    EXPECT_EQ(compile_document_caption_clip(clip, no_cue, context()).error().message(),
              "text rasterization failed (" + id + "): caption cue disappeared while compiling");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::title_graphics

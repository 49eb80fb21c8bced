// The live preview's grade against the render graph: the same clip rendered
// by MLT with its colour operations, and rendered plain then drawn through
// the blit with the grade from_color_ops built, must agree pixel for pixel
// within a code of rounding.

#include "preview/program_color_grade.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/blit_shader.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::preview {
namespace {

namespace tl = mlt::timeline;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

const types::MediaItem& clip_media() {
    static const types::MediaItem item = [] {
        const auto file = mlt::test::make_media(
            "graded clip.mp4",
            "-f lavfi -i testsrc=size=320x180:rate=25:duration=1 -c:v libx264 -g 1 -crf 12 -pix_fmt yuv420p");
        auto probed = test::probe_media_item(file);
        EXPECT_TRUE(probed) << file;
        return probed.value_or(types::MediaItem{});
    }();
    return item;
}

types::Sequence sequence_with(const types::ColorOps& ops) {
    types::Sequence s = test::one_clip_sequence({.media = clip_media().id, .width = kWidth, .height = kHeight});
    s.tracks[0].clips[0].get_if<types::clip::Clip>()->color_ops = ops;
    return s;
}

std::vector<std::uint8_t> render(const types::ColorOps& ops) {
    const types::Sequence sequence = sequence_with(ops);
    const std::vector<types::MediaItem> media{clip_media()};
    auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
        mlt_engine::compiler::TimelineCompileInput{sequence, {}, media, nullptr, {}});
    EXPECT_TRUE(spec) << spec.error().message();
    if (!spec) return {};
    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), *spec);
    EXPECT_TRUE(graph) << graph.error().message();
    if (!graph) return {};
    auto frame = graph->render_bgra_frame(12);
    EXPECT_TRUE(frame) << frame.error().message();
    if (!frame) return {};
    EXPECT_EQ(frame->width, kWidth);
    EXPECT_EQ(frame->height, kHeight);
    const auto bytes = frame->bytes.bytes();
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        const auto row = bytes.subspan(y * frame->stride, std::size_t{kWidth} * 4);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::uint8_t> blit_graded(const std::vector<std::uint8_t>& plain,
                                      std::shared_ptr<const ProgramColorGrade> grade) {
    gpu::BlitInputs in;
    in.source = in.sequence = in.target = {kWidth, kHeight};
    in.basis_outside_color = {0, 0, 0, 1};
    in.lane = grade;
    const gpu::PackedBlit packed = gpu::pack_blit(in);
    EXPECT_EQ(packed.uses_grade, grade->any_stage());  // a neutral grade draws the plain picture
    std::vector<std::uint8_t> out(plain.size());
    gpu::draw_blit(packed.uniforms, {{plain.data(), kWidth, kHeight}, grade->curve_table, {}, 1, 1},
                   {out.data(), kWidth, kHeight});
    return out;
}

types::ColorOps basic(double brightness, double contrast, double saturation, double temperature, double tint,
                      double exposure) {
    types::ColorOps ops;
    ops.brightness = types::Static<double>{brightness};
    ops.contrast = types::Static<double>{contrast};
    ops.saturation = types::Static<double>{saturation};
    ops.temperature = types::Static<double>{temperature};
    ops.tint = types::Static<double>{tint};
    ops.exposure = types::Static<double>{exposure};
    return ops;
}

TEST(ProgramColorGrade, TheBasicSlidersDrawWhatTheRenderGraphRenders) {
    const std::vector<std::uint8_t> plain = render({});
    ASSERT_EQ(plain.size(), std::size_t{kWidth} * kHeight * 4);
    struct Case {
        const char* name;
        types::ColorOps ops;
    };
    const Case cases[] = {
        {"neutral yet set", basic(0, 0, 100, 0, 0, 0)},
        {"brightness", basic(12, 0, 100, 0, 0, 0)},
        {"contrast", basic(0, 35, 100, 0, 0, 0)},
        {"saturation", basic(0, 0, 160, 0, 0, 0)},
        {"warm and green", basic(0, 0, 100, 40, -30, 0)},
        {"exposure", basic(0, 0, 100, 0, 0, 0.8)},
        {"everything", basic(-9, 20, 60, -25, 15, -0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto grade = ProgramColorGrade::from_color_ops(c.ops, std::pair{kWidth, kHeight});
        ASSERT_TRUE(grade) << grade.error().to_string();
        // Sliders set to their neutral values enable no stage.
        ASSERT_EQ(grade->basic_enabled, c.name != std::string("neutral yet set"));
        const std::vector<std::uint8_t> graded = render(c.ops);
        ASSERT_EQ(graded.size(), plain.size());
        const auto drawn = blit_graded(plain, std::make_shared<const ProgramColorGrade>(*grade));
        int worst = 0;
        for (std::size_t i = 0; i < graded.size(); ++i) {
            worst = std::max(worst, std::abs(int{graded[i]} - int{drawn[i]}));
        }
        // They agree exactly here; a code of rounding is allowed.
        EXPECT_LE(worst, 1);
        if (c.name != std::string("neutral yet set")) {
            EXPECT_NE(graded, plain) << "the grade changes the picture";
        }
    }
}

TEST(ProgramColorGrade, MaskedCorrectionsWithoutACanvasAreRefused) {
    EXPECT_TRUE(ProgramColorGrade::from_color_ops({}, std::nullopt));
    EXPECT_FALSE(ProgramColorGrade::from_color_ops({}, std::nullopt)->any_stage());

    types::ColorOps masked = basic(10, 0, 100, 0, 0, 0);
    masked.masks.emplace_back();
    EXPECT_FALSE(ProgramColorGrade::from_color_ops(masked, std::nullopt)) << masked;
}

}  // namespace
}  // namespace tavik::preview

// A caption's angle turns as ASS \frz turns it: counter-clockwise on screen
// for a positive angle. The same caption drawn by libass and by the render
// graph on the real runtime, compared by where the ink lies: the line's
// direction and its centre.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/compile_sequence.hpp"
#include "src/mlt_engine/compiler/compile_fixtures.hpp"
#include "support/ink_axis.hpp"
#include "support/libass_renderer.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace fx = fixtures;

constexpr int kW = 640, kH = 360;
constexpr const char* kText = "Turned caption text";

using test::Ink;

Ink ink_of(const std::vector<double>& weight) { return test::ink_of(weight, kW, kH); }

Ink libass_ink(const std::string& tags) {
    test::LibassRenderer ass(kW, kH);
    const test::AssFrame frame = ass.render("{\\an2\\pos(320,180)\\fnDejaVu Sans\\fs40" + tags + "}" + kText, 1000, 500);
    std::vector<double> weight(std::size_t(kW) * kH, 0);
    for (const auto& image : frame.fills) {
        for (int y = 0; y < image.h; ++y) {
            for (int x = 0; x < image.w; ++x) {
                const int px = image.x + x, py = image.y + y;
                if (px < 0 || py < 0 || px >= kW || py >= kH) continue;
                weight[std::size_t(py) * kW + std::size_t(px)] += image.coverage[std::size_t(y) * image.w + x] / 255.0;
            }
        }
    }
    return ink_of(weight);
}

Ink graph_ink(const types::clip::CaptionClip& caption) {
    types::Sequence sequence = fx::sequence();
    sequence.width = kW;
    sequence.height = kH;
    auto track = fx::track(types::TrackType::Caption, 100);
    track.clips.push_back(caption);
    sequence.tracks.push_back(track);
    auto graph = compile_sequence(mlt::test::real_runtime(), sequence, {}, {});
    EXPECT_TRUE(graph) << graph.error().message();
    if (!graph) return {};
    auto frame = graph->render_bgra_frame(15);
    EXPECT_TRUE(frame) << frame.error().message();
    if (!frame) return {};
    EXPECT_EQ(frame->width, std::uint32_t(kW));
    const auto bytes = frame->bytes.bytes();
    std::vector<double> weight(std::size_t(kW) * kH, 0);
    for (std::size_t i = 0; i < weight.size() && i * 4 + 2 < bytes.size(); ++i) {
        weight[i] = (bytes[i * 4] + bytes[i * 4 + 1] + bytes[i * 4 + 2]) / (3.0 * 255.0);
    }
    return ink_of(weight);
}

types::clip::CaptionClip caption() {
    types::clip::CaptionClip clip;
    clip.id = fx::id(1);
    clip.timeline_out = {2, 1};
    clip.content = kText;
    clip.font_family = "DejaVu Sans";
    clip.font_size = 40;
    clip.font_color = "#ffffffff";
    clip.text_align = types::clip::TextAlign::Center;
    clip.vertical_anchor = 1.0f;  // the bottom centre at the position, as \an2
    clip.position = types::Static<types::Position>{
        {types::DimensionValue::percent(50), types::DimensionValue::percent(50)}};
    return clip;
}

TEST(CaptionRotation, TurnsAsLibassTurnsFrz) {
    const Ink level = libass_ink("");
    const Ink reference = libass_ink("\\frz30");
    ASSERT_GT(reference.mass, 100);
    ASSERT_LT(reference.degrees, -20) << "libass turns \\frz30 counter-clockwise";
    // Turned about the bottom centre, the line's centre moves left.
    ASSERT_LT(reference.cx, level.cx - 5);

    // The clip's own angle (drawn level, turned by the placement), and a
    // run's \frz (turned while the glyphs are drawn).
    auto whole = caption();
    whole.typography_transform.angle = 30;
    auto run = caption();
    types::caption::CaptionTextRun r;
    r.start_utf16 = 0;
    r.length_utf16 = std::uint32_t(std::string(kText).size());
    r.font_family = "DejaVu Sans";
    r.font_size = 40;
    r.font_color = "#ffffffff";
    r.angle = 30;
    run.text_runs = {r};
    for (const auto& [label, clip] : {std::pair{"typography angle", whole}, std::pair{"run angle", run}}) {
        SCOPED_TRACE(label);
        const Ink ours = graph_ink(clip);
        ASSERT_GT(ours.mass, 100);
        EXPECT_NEAR(ours.degrees, reference.degrees, 4);
        EXPECT_NEAR(ours.cx, reference.cx, 16);
        EXPECT_NEAR(ours.cy, reference.cy, 16);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler

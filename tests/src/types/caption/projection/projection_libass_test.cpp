// Projected clips against libass: the same line rendered by libass at the
// same instant, and where the projected position (sampled from its
// keyframes) and the faded fill colour put the line. Lines are top-left
// aligned vector drawings, so no font metrics enter the comparison.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/libass_renderer.hpp"
#include "types/caption/document.hpp"
#include "types/caption/projection/projection.hpp"

namespace tavik::types::caption::projection {
namespace {

using test::AssFrame;
using test::LibassRenderer;

enum class Measure : std::uint8_t {
    Placement,  // top-left corner of the drawing, script pixels
    FadeAlpha,  // transparency of the fill, 0 to 255
};

struct Tolerance {
    Measure measure;
    double tolerance;
    const char* reason;
};

constexpr Tolerance kTolerances[] = {
    {Measure::Placement, 1,
     "libass snaps outlines to 1/64 pixel; keyframe times sit on a 1/300300 s grid"},
    {Measure::FadeAlpha, 1,
     "libass truncates the fade alpha and steps in whole milliseconds; the fill colour is then "
     "combined with a rounded product"},
};

double tolerance_of(Measure m) { return std::ranges::find(kTolerances, m, &Tolerance::measure)->tolerance; }

constexpr int kResX = 384;
constexpr int kResY = 288;
constexpr const char* kSquare = "m 0 0 l 20 0 20 20 0 20";

// The position at `t` seconds: linear between keyframes, the later one of
// two that share a time (a jump).
Position sample(const AnimatableValue<Position>& value, double t) {
    if (const auto* s = std::get_if<Static<Position>>(&value)) return s->value;
    const auto& keys = std::get<Animated<Position>>(value).keyframes;
    std::size_t i = 0;
    while (i + 1 < keys.size() && keys[i + 1].time.to_seconds() <= t) ++i;
    if (i + 1 == keys.size()) return keys.back().value;
    const double t0 = keys[i].time.to_seconds();
    const double f = (t - t0) / (keys[i + 1].time.to_seconds() - t0);
    const auto mix = [f](double a, double b) { return a + (b - a) * f; };
    return {DimensionValue::percent(mix(keys[i].value.x.value, keys[i + 1].value.x.value)),
            DimensionValue::percent(mix(keys[i].value.y.value, keys[i + 1].value.y.value))};
}

clip::CaptionClip project(const std::string& text, int duration_ms, int at_ms) {
    CaptionDocument d = CaptionDocument::create("Doc");
    d.styles.clear();
    CaptionFile& f = d.files.front();
    f.source_format = CaptionFormat::Ass;
    f.layers.front().cues = {CaptionCue::create({0, 1}, {duration_ms, 1000}, text)};
    const auto clips = project_document_cues(d, d.id, at_ms / 1000.0);
    EXPECT_EQ(clips.size(), 1u) << text;
    return clips.empty() ? clip::CaptionClip{} : clips.front();
}

std::vector<double> ours(const clip::CaptionClip& clip, Measure m, int at_ms) {
    if (m == Measure::Placement) {
        const Position p = sample(clip.position, at_ms / 1000.0);
        return {p.x.value / 100 * kResX, p.y.value / 100 * kResY};
    }
    // The drawing's run carries the line's own colour tags.
    const std::string& color = clip.text_runs.empty() ? clip.font_color : clip.text_runs.front().font_color;
    const int opacity = color.size() == 9 ? std::stoi(color.substr(7), nullptr, 16) : 255;
    return {static_cast<double>(255 - opacity)};
}

std::vector<double> theirs(const AssFrame& f, Measure m) {
    if (m == Measure::Placement) {
        const auto box = f.fill_box();
        return {double(box->x0), double(box->y0)};
    }
    return {double(f.fills.front().rgba & 0xFF)};
}

struct Case {
    std::string tags;
    int duration_ms;
    int at_ms;
    Measure measure;
};

TEST(ProjectionLibassTest, PlacementAndFadeMatchTheReferenceRenderer) {
    const std::vector<Case> cases = {
        {"\\pos(100,50)", 2000, 500, Measure::Placement},
        {"\\move(0,0,200,100)", 2000, 0, Measure::Placement},
        {"\\move(0,0,200,100)", 2000, 1000, Measure::Placement},
        {"\\move(0,0,200,100)", 2000, 1990, Measure::Placement},
        {"\\move(0,0,100,40,500,1500)", 2000, 250, Measure::Placement},
        {"\\move(0,0,100,40,500,1500)", 2000, 1000, Measure::Placement},
        {"\\move(0,0,100,40,500,1500)", 2000, 1750, Measure::Placement},
        {"\\move(0,0,100,40,1500,500)", 2000, 800, Measure::Placement},
        {"\\move(0,0,100,40,-10,-5)", 2000, 1500, Measure::Placement},
        {"\\move(0,0,100,40,1000,4000)", 2000, 1900, Measure::Placement},
        {"\\move(0,0,100,40,700,700)", 2000, 500, Measure::Placement},
        {"\\move(0,0,100,40,700,700)", 2000, 900, Measure::Placement},
        {"\\move(17,33,17,33)", 2000, 1000, Measure::Placement},
        {"\\fad(500,500)", 2000, 250, Measure::FadeAlpha},
        {"\\fad(500,500)", 2000, 1000, Measure::FadeAlpha},
        {"\\fad(500,500)", 2000, 1900, Measure::FadeAlpha},
        {"\\fade(255,0,200,0,500,1000,1500)", 2000, 250, Measure::FadeAlpha},
        {"\\fade(255,0,200,0,500,1000,1500)", 2000, 1250, Measure::FadeAlpha},
        {"\\1a&H80&\\fad(500,0)", 2000, 250, Measure::FadeAlpha},
    };
    LibassRenderer ass(kResX, kResY);
    for (const Case& c : cases) {
        const std::string line = "{\\an7" + c.tags + "\\p1}" + kSquare;
        const AssFrame frame = ass.render(line, c.duration_ms, c.at_ms);
        ASSERT_FALSE(frame.fills.empty()) << line;
        const std::vector<double> expected = theirs(frame, c.measure);
        const std::vector<double> got = ours(project(line, c.duration_ms, c.at_ms), c.measure, c.at_ms);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], expected[i], tolerance_of(c.measure)) << line << " at " << c.at_ms;
        }
    }
}

}  // namespace
}  // namespace tavik::types::caption::projection

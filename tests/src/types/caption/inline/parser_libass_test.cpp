// The parser against libass: the same line rendered by libass at the same
// instant, and what libass shows (where the drawing lands, its alpha, the
// clipped area, the karaoke fill, the size and colour a \t reached) set
// beside what the parser reports. Lines use vector drawings, so no font
// metrics enter the comparison.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/libass_renderer.hpp"
#include "types/caption/inline/parser.hpp"

namespace tavik::types::caption::inline_tags {
namespace {

using test::AssFrame;
using test::LibassRenderer;

// What is compared, and how far the two may lie apart.
enum class Measure : std::uint8_t {
    Placement,        // top-left corner of an \an7 drawing, script pixels
    FadeAlpha,        // transparency of the fill, 0 to 255
    ClipRect,         // edges of the visible part of a full-frame drawing
    InverseClipRect,  // edges of the hole an \iclip cuts
    KaraokeProgress,  // filled fraction of a syllable, 0 to 1
    TransformScale,   // width of a 100-pixel drawing after \t(\fscx…)
    TransformColor,   // largest channel difference of the fill (alpha included)
};

struct Tolerance {
    Measure measure;
    double tolerance;
    const char* reason;
};

constexpr Tolerance kTolerances[] = {
    {Measure::Placement, 1, "libass snaps outlines to 1/64 pixel and the edge pixel is anti-aliased"},
    {Measure::FadeAlpha, 1, "both truncate the interpolated alpha; libass steps in whole milliseconds"},
    {Measure::ClipRect, 1, "libass rounds clip edges to whole pixels, the parser truncates"},
    {Measure::InverseClipRect, 1, "as for rectangles"},
    {Measure::KaraokeProgress, 0.02, "the fill edge is found to the pixel over a 100-pixel syllable"},
    {Measure::TransformScale, 1, "the scaled outline is anti-aliased at its right edge"},
    // libass keeps transparency (255 - opacity) and truncates after
    // subtracting, so a half-way alpha lands one step away from ours.
    {Measure::TransformColor, 1, "channel blend truncated on opacity here, on transparency in libass"},
};

double tolerance_of(Measure m) {
    return std::ranges::find(kTolerances, m, &Tolerance::measure)->tolerance;
}

constexpr int kResX = 384;
constexpr int kResY = 288;

CaptionRenderStyle peer_style() {
    // The style line the renderer writes: white fill, blue karaoke colour.
    CaptionRenderStyle r;
    r.font_size = 20;
    r.secondary_color = "#FFFF0000";
    r.back_color = "#FF000000";
    return r;
}

ParsedAssInline parse(const std::string& text, int duration_ms, int at_ms) {
    return parse_ass_inline_text_at_with_wrap_style(text, peer_style(), {}, 0, at_ms, duration_ms, kResX, kResY);
}

struct Css {
    int r, g, b, a;
};

Css css(std::string_view color) {
    const auto byte = [&](std::size_t at) { return std::stoi(std::string(color.substr(at, 2)), nullptr, 16); };
    return {byte(1), byte(3), byte(5), color.size() == 9 ? byte(7) : 255};
}

// The parser's side of each measure.
std::vector<double> ours(Measure m, const ParsedAssInline& p, int at_ms, int duration_ms) {
    switch (m) {
        case Measure::Placement: {
            if (const auto* pos = std::get_if<AssPos>(&*p.placement)) return {pos->x, pos->y};
            const auto& move = std::get<AssMove>(*p.placement);
            double s = 0;
            double e = duration_ms;
            if (move.times && !(move.times->first <= 0 && move.times->second <= 0)) {
                s = std::min(move.times->first, move.times->second);
                e = std::max(move.times->first, move.times->second);
            }
            const double f = at_ms <= s ? 0 : at_ms >= e ? 1 : (at_ms - s) / (e - s);
            return {move.x1 + (move.x2 - move.x1) * f, move.y1 + (move.y2 - move.y1) * f};
        }
        case Measure::FadeAlpha: return {static_cast<double>(p.fade_alpha)};
        case Measure::ClipRect:
        case Measure::InverseClipRect: {
            // No clip region: the whole frame shows.
            if (!p.clip) return {0, 0, kResX, kResY};
            const auto& r = std::get<ClipRect>(p.clip->shapes.front());
            const auto edge = [](float v, int limit) { return std::clamp<double>(v, 0, limit); };
            return {edge(r.x0, kResX), edge(r.y0, kResY), edge(r.x1, kResX), edge(r.y1, kResY)};
        }
        case Measure::KaraokeProgress: return {p.runs.front().karaoke->progress};
        case Measure::TransformScale: return {100.0 * p.runs.front().scale_x.value_or(100) / 100};
        case Measure::TransformColor: {
            const Css c = css(p.runs.empty() ? "#FFFFFF" : p.runs.front().font_color);
            return {double(c.r), double(c.g), double(c.b), double(c.a)};
        }
    }
    return {};
}

// libass's side.
std::vector<double> theirs(Measure m, const AssFrame& f) {
    switch (m) {
        case Measure::Placement: {
            const auto box = f.fill_box();
            return {double(box->x0), double(box->y0)};
        }
        case Measure::FadeAlpha: return {double(f.fills.front().rgba & 0xFF)};
        case Measure::ClipRect: {
            const auto box = f.fill_box();
            return {double(box->x0), double(box->y0), double(box->x1), double(box->y1)};
        }
        case Measure::InverseClipRect: {
            const auto box = f.uncovered_box();
            return {double(box->x0), double(box->y0), double(box->x1), double(box->y1)};
        }
        case Measure::KaraokeProgress: {
            const double filled = f.covered_columns(0xFFFFFF);
            const double unfilled = f.covered_columns(0x0000FF);
            return {filled / (filled + unfilled)};
        }
        case Measure::TransformScale: {
            const auto box = f.fill_box();
            return {double(box->x1 - box->x0)};
        }
        case Measure::TransformColor: {
            const std::uint32_t c = f.fills.front().rgba;
            return {double(c >> 24), double((c >> 16) & 0xFF), double((c >> 8) & 0xFF), double(255 - (c & 0xFF))};
        }
    }
    return {};
}

constexpr const char* kSquare = "m 0 0 l 20 0 20 20 0 20";
constexpr const char* kBar = "m 0 0 l 100 0 100 20 0 20";
constexpr const char* kFrame = "m 0 0 l 384 0 384 288 0 288";

struct PeerCase {
    std::string text;
    int duration_ms;
    int at_ms;
    Measure measure;
};

std::string drawn(std::string tags, const char* shape) { return "{\\an7" + tags + "\\p1}" + shape; }

TEST(InlineParserAgainstLibass, AgreeWithinTheTolerances) {
    const PeerCase cases[] = {
        {drawn("\\pos(10,20)", kSquare), 1000, 500, Measure::Placement},
        {drawn("\\pos(10,20)\\pos(50,60)\\move(0,0,9,9)", kSquare), 1000, 500, Measure::Placement},
        {drawn("\\move(0,0,100,40)", kSquare), 1000, 250, Measure::Placement},
        {drawn("\\move(0,0,100,40,200,600)", kSquare), 1000, 100, Measure::Placement},
        {drawn("\\move(0,0,100,40,200,600)", kSquare), 1000, 500, Measure::Placement},
        {drawn("\\move(0,0,100,40,600,200)", kSquare), 1000, 300, Measure::Placement},
        {drawn("\\move(0,0,100,40,200,600)", kSquare), 1000, 900, Measure::Placement},
        {drawn("\\pos(0,0)\\fad(200,300)", kBar), 1000, 0, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fad(200,300)", kBar), 1000, 100, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fad(200,300)", kBar), 1000, 450, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fad(200,300)", kBar), 1000, 850, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fad(200,300)", kBar), 1000, 990, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fade(50,200,100,100,300,500,800)", kBar), 1000, 200, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fade(50,200,100,100,300,500,800)", kBar), 1000, 650, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\fad(100,100)\\fad(400,400)", kBar), 1000, 50, Measure::FadeAlpha},
        {drawn("\\pos(0,0)\\clip(10,20,300,200)", kFrame), 1000, 0, Measure::ClipRect},
        {drawn("\\pos(0,0)\\clip(10,20,300,200)\\clip(0,0,50,60)", kFrame), 1000, 0, Measure::ClipRect},
        {drawn("\\pos(0,0)\\clip(-50,-50,9000,100)", kFrame), 1000, 0, Measure::ClipRect},
        {drawn("\\pos(0,0)\\t(0,1000,\\clip(0,0,100,100))", kFrame), 1000, 500, Measure::ClipRect},
        {drawn("\\pos(0,0)\\t(0,1000,2,\\clip(20,20,100,100))", kFrame), 1000, 700, Measure::ClipRect},
        {drawn("\\pos(0,0)\\clip(5,5,50,50)\\t(200,400,\\clip(100,100,200,200))", kFrame), 1000, 300,
         Measure::ClipRect},
        {drawn("\\pos(0,0)\\iclip(100,100,200,150)", kFrame), 1000, 0, Measure::InverseClipRect},
        {drawn("\\pos(0,0)\\kf100", kBar), 1000, 250, Measure::KaraokeProgress},
        {drawn("\\pos(0,0)\\kf100", kBar), 1000, 600, Measure::KaraokeProgress},
        {drawn("\\pos(0,0)\\k20\\kf50", kBar), 1000, 450, Measure::KaraokeProgress},
        {drawn("\\pos(0,0)\\kt30\\K40", kBar), 1000, 500, Measure::KaraokeProgress},
        {drawn("\\pos(0,0)\\k30\\k10", kBar), 1000, 200, Measure::KaraokeProgress},
        {drawn("\\pos(0,0)\\k30\\k10", kBar), 1000, 350, Measure::KaraokeProgress},
        {drawn("\\pos(0,0)\\t(0,1000,\\fscx200)", kBar), 1000, 500, Measure::TransformScale},
        {drawn("\\pos(0,0)\\t(0,1000,2,\\fscx200)", kBar), 1000, 500, Measure::TransformScale},
        {drawn("\\pos(0,0)\\t(2,\\fscx200)", kBar), 1000, 700, Measure::TransformScale},
        {drawn("\\pos(0,0)\\t(300,600,\\fscx50)", kBar), 1000, 100, Measure::TransformScale},
        {drawn("\\pos(0,0)\\t(300,0,\\fscx50)", kBar), 1000, 650, Measure::TransformScale},
        {drawn("\\pos(0,0)\\t(0,1000,\\1c&H0000FF&)", kBar), 1000, 500, Measure::TransformColor},
        {drawn("\\pos(0,0)\\1c&H00FF00&\\t(0,1000,0.5,\\1c&HFF0000&)", kBar), 1000, 360, Measure::TransformColor},
        {drawn("\\pos(0,0)\\t(0,1000,\\alpha&HFF&)", kBar), 1000, 500, Measure::TransformColor},
        {drawn("\\pos(0,0)\\t(0,500,\\1a&H80&)\\t(500,1000,\\1c&H123456&)", kBar), 1000, 750,
         Measure::TransformColor},
    };
    LibassRenderer ass(kResX, kResY);
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " at " << c.at_ms);
        const ParsedAssInline p = parse(c.text, c.duration_ms, c.at_ms);
        const AssFrame frame = ass.render(c.text, c.duration_ms, c.at_ms);
        ASSERT_FALSE(frame.fills.empty());
        const std::vector<double> a = ours(c.measure, p, c.at_ms, c.duration_ms);
        const std::vector<double> b = theirs(c.measure, frame);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i], b[i], tolerance_of(c.measure)) << "value " << i;
        }
    }
}

// Where the parser deliberately differs from libass: both sides are pinned,
// so a change on either side shows here.
struct Difference {
    std::string text;
    int at_ms;
    Measure measure;
    std::vector<double> ours;
    std::vector<double> libass;
    const char* why;
};

TEST(InlineParserAgainstLibass, DeliberateDifferences) {
    std::string eight_deep = "\\clip(0,0,100,100)";
    for (int i = 0; i < 8; ++i) eight_deep = "\\t(" + eight_deep + ")";
    const Difference differences[] = {
        {drawn("\\pos(0,0)" + eight_deep, kFrame), 999, Measure::ClipRect, {0, 0, 384, 288}, {0, 0, 100, 100},
         "a clip more than seven \\t deep is ignored, so hostile nesting cannot exhaust the stack"},
        {drawn("\\pos(0,0)\\t(\\t(0,1000,\\fscx200))", kBar), 500, Measure::TransformScale, {100}, {150},
         "a \\t inside a \\t is no style tag here; libass animates it"},
        {drawn("\\pos(0,0)\\clip(10.5,20,300,200)", kFrame), 0, Measure::ClipRect, {0, 0, 384, 288},
         {10, 20, 300, 200}, "clip coordinates are whole numbers here; libass also reads decimals"},
    };
    LibassRenderer ass(kResX, kResY);
    for (const Difference& d : differences) {
        SCOPED_TRACE(d.why);
        const ParsedAssInline p = parse(d.text, 1000, d.at_ms);
        const AssFrame frame = ass.render(d.text, 1000, d.at_ms);
        ASSERT_FALSE(frame.fills.empty());
        EXPECT_EQ(ours(d.measure, p, d.at_ms, 1000), d.ours);
        EXPECT_EQ(theirs(d.measure, frame), d.libass);
    }
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags

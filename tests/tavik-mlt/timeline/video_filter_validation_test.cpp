#include "tavik-mlt/src/timeline/video_filter_validation.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/types.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
namespace vf = video_filter;

std::string failure(const std::expected<void, MltError>& result) {
    if (result) return "passed";
    const auto* invalid = result.error().as<mlt_error_kind::InvalidTimeline>();
    return invalid ? invalid->reason : result.error().message();
}

std::vector<double> ramp(std::size_t n = 256) {
    std::vector<double> table(n);
    for (std::size_t i = 0; i < n; ++i) table[i] = static_cast<double>(i) / 255.0;
    return table;
}

vf::RgbCurves identity_curves() { return {ramp(), ramp(), ramp(), ramp()}; }

vf::CineonConverter cineon() { return vf::CineonConverter{}; }

UltraKeySpec ultra_key() { return UltraKeySpec{}; }

struct Case {
    const char* name;
    VideoFilterSpec filter;
    std::string reason;  // after the context "f"
    std::uint32_t length = 100;
};

WarpStabilizerTable table(std::uint64_t start, std::uint32_t frames) {
    return WarpStabilizerTable{start, frames, nullptr};
}

TEST(VideoFilterValidate, ReportsEachKindsFirstFailure) {
    const OptionalCurve late = curve({{101, 0, 1}});
    std::vector<Case> cases;
    const auto add = [&](const char* name, VideoFilterSpec filter, std::string reason,
                         std::uint32_t length = 100) {
        cases.push_back({name, std::move(filter), std::move(reason), length});
    };

    add("range at the end", vf::Ranged{90, 10, VideoFilterSpec(vf::FilmGrain{0.5})}, "passed");
    add("range one past the end", vf::Ranged{90, 11, VideoFilterSpec(vf::FilmGrain{0.5})}, " range exceeds the clip");
    add("range overflowing u32", vf::Ranged{4294967295U, 2, VideoFilterSpec(vf::FilmGrain{0.5})},
        " range exceeds the clip");
    add("empty range", vf::Ranged{0, 0, VideoFilterSpec(vf::FilmGrain{0.5})}, " range duration must be positive");
    add("nested range", vf::Ranged{0, 10, VideoFilterSpec(vf::Ranged{0, 5, VideoFilterSpec(vf::FilmGrain{0.5})})},
        " cannot contain a nested range");
    {
        vf::GaussianBlur blur{1.0, curve({{11, 1, 1}})};
        add("inner curve against the range", vf::Ranged{0, 10, VideoFilterSpec(blur)},
            " automation frame 11 exceeds length 10");
    }
    add("empty LUT path", vf::InputLut3d{""}, " has an empty LUT path");
    {
        auto c = identity_curves();
        c.red.pop_back();
        c.green.front() = NAN;
        add("short red curve", c, " has an invalid red RGB Curve LUT");
        c = identity_curves();
        c.master.push_back(0);
        c.red.front() = 1.0000001;
        add("master before red", c, " has an invalid master RGB Curve LUT");
        c = identity_curves();
        c.blue.front() = -0.0;
        add("negative zero entry", c, "passed");
    }
    {
        std::vector<double> half(256, 0.5);
        vf::HueSaturationCurves h{half, half, half, half, half};
        h.luma_vs_sat[3] = 2;
        add("hue/saturation table", h, " has an invalid luma_vs_sat Hue/Saturation Curve LUT");
    }
    {
        vf::BasicColor b;
        b.brightness.curve = late;
        b.contrast = 5;
        add("curve before the next static value", b, " automation frame 101 exceeds length 100");
        b = vf::BasicColor{};
        b.exposure = -4.5;
        add("basic colour", b, " has invalid Basic Color parameters");
    }
    add("tone", vf::Tone{0, {}, 0, {}, 101, {}, 0, {}}, " has invalid Tone parameters");
    {
        vf::CreativeAdjustments c;
        c.highlight_hue = 361;
        add("creative", c, " has invalid Creative parameters");
    }
    {
        vf::ColorWheels w;
        w.midtone_brightness = -1.5;
        add("colour wheels", w, " has invalid Color Wheels parameters");
    }
    {
        vf::Primaries p;
        p.gamma = primaries_gamma::PerChannel{1, 12, 1};
        add("primaries gamma", p, " has invalid Primaries parameters");
        p.gamma = primaries_gamma::Neutral{};
        p.levels[1].in_min = 0.9;  // no ordering between minimum and maximum
        p.levels[1].in_max = 0.1;
        add("primaries unordered levels", p, "passed");
    }
    {
        vf::HslSecondary h;
        h.hue_shift = -181;
        add("HSL secondary", h, " has invalid HSL Secondary parameters");
    }
    add("vignette", vf::Vignette{0, {}, 0.04, {}, 0, {}, 0, {}}, " has invalid Vignette parameters");
    add("tint", vf::Tint{1.5, {}, {}, {}}, " has an invalid Tint amount");
    add("tint curve", vf::Tint{0.5, curve({{0, 2, 1}}), {}, {}},
        " automation value 2 is outside 0..=1");
    {
        vf::ChannelMixer m;
        m.red_blue = 201;
        add("channel mixer", m, " Channel Mixer contribution must be within -200..=200");
    }
    {
        auto c = cineon();
        c.conversion_type = 3;
        c.gamma = 0;
        add("cineon type first", c, " Cineon conversion type must be 0, 1, or 2");
        c = cineon();
        c.internal_white_point = 0;
        add("cineon white point zero", c, " has invalid Cineon Converter parameters");
        c = cineon();
        c.ten_bit_black_point = 500;
        c.ten_bit_white_point = 400;
        add("cineon 10-bit order", c, " Cineon 10-bit points lower point must remain below its upper point");
        c = cineon();
        c.internal_black_point = 0.5;
        c.internal_white_point.curve = curve({{0, 1, 1}, {50, 0.4, 1}});
        add("cineon internal order", c,
            " Cineon internal points lower point must remain below its upper point");
    }
    add("timecode 29.97", vf::Timecode{0, 0, 30000, 1001, 0}, "passed");
    add("timecode format", vf::Timecode{4, 9, 0, 0, 0}, " Timecode format must be within 0..=3");
    add("timecode position", vf::Timecode{0, 9, 0, 0, 0}, " Timecode position must be within 0..=8");
    add("timecode zero rate", vf::Timecode{0, 0, 0, 1, 0}, " Timecode frame rate must be positive");
    add("timecode truncated rate", vf::Timecode{0, 0, 1, 1000, 0},
        " Timecode nominal frame rate must be within 1..=240");
    add("timecode fast rate", vf::Timecode{0, 0, 241, 1, 0},
        " Timecode nominal frame rate must be within 1..=240");
    add("timecode huge fraction", vf::Timecode{0, 0, 4294967295U, 4294967295U, 0}, "passed");
    {
        vf::LensFlare l;
        l.lens_type = 3;
        add("lens type", l, " Lens Flare lens type must be within 0..=2");
        l.lens_type = 0;
        l.brightness = 301;
        add("lens flare", l, " has invalid Lens Flare parameters");
    }
    {
        vf::FourColorGradient g;
        g.blending_mode = 23;
        g.points[0].x = 5;
        add("gradient blend mode first", g, " Four Color Gradient blend mode must be within 0..=22");
        g = vf::FourColorGradient{};
        g.points[2].x = 1.5;
        add("gradient point", g, " has a Four Color Gradient value outside 0..=1");
        g = vf::FourColorGradient{};
        g.points[3].blue_automation = curve({{0, 256, 1}});
        add("gradient colour curve", g, " automation value 256 is outside 0..=255");
        g = vf::FourColorGradient{};
        g.opacity = 150;
        add("gradient opacity", g, " has a Four Color Gradient value outside 0..=100");
    }
    {
        auto u = ultra_key();
        u.setting = 4;
        add("ultra key setting", vf::UltraKey{u}, " Ultra Key output or setting is outside the service contract");
        u = ultra_key();
        u.desaturate.value = 60;
        add("ultra key desaturate", vf::UltraKey{u}, " Ultra Key desaturate must be within 0..=50");
        u = ultra_key();
        u.hue.value = -181;
        add("ultra key hue", vf::UltraKey{u}, " Ultra Key hue must be within -180..=180");
        u = ultra_key();
        u.spill.automation = curve({{0, 101, 1}});
        add("ultra key curve", vf::UltraKey{u},
            " Ultra Key spill automation value 101 is outside 0..=100");
    }
    add("warp start", vf::WarpStabilizer{table(1, 99)},
        " Dozu Zivedideru table must begin at filter-local frame zero");
    add("warp length", vf::WarpStabilizer{table(0, 99)},
        " Dozu Zivedideru table length must match its filter range");
    add("warp in a range", vf::Ranged{10, 50, VideoFilterSpec(vf::WarpStabilizer{table(0, 50)})}, "passed");
    add("grain", vf::FilmGrain{-0.1}, " grain amount must be within 0..=1");
    add("glow", vf::Glow{1, 201, 0.5}, " glow controls are out of range");
    add("blur", vf::GaussianBlur{1025, {}}, " sigma must be within 0..=1024");
    add("sharpen", vf::Sharpen{6, {}}, " amount must be within 0..=5");
    add("median 0", vf::Median{0}, " radius must be within 1..=127");
    add("median 128", vf::Median{128}, " radius must be within 1..=127");
    add("colour key", vf::ColorKey{0, {}, 0, {}, 11, {}, {}}, " has invalid Color Key parameters");
    {
        vf::LightingEffects l;
        l.light_type = 3;
        add("light type", l, " Lighting Effects light type must be 0, 1, or 2");
        l.light_type = 0;
        l.ambient_level = 101;
        add("lighting", l, " has invalid Lighting Effects parameters");
    }
    {
        vf::DropShadow d;
        d.opacity = 101;
        add("drop shadow", d, " has invalid Drop Shadow parameters");
    }
    {
        vf::Magnify m;
        m.magnification = 0.5;
        add("magnify", m, " has invalid Magnify parameters");
    }
    add("mirror", vf::Mirror{361, {}}, " has an invalid Mirror angle");
    add("wave", vf::Wave{0, {}, 0.05, {}}, " has invalid Wave parameters");
    {
        vf::CornerPin c;
        c.lower_right_y = 2.5;
        add("corner pin", c, " has invalid Corner Pin parameters");
    }
    add("basic 3d", vf::Basic3d{0, {}, 0, {}, 10001, {}, false}, " has invalid Basic 3D parameters");
    add("unresolved matte first", vf::TrackMatteKey{track_matte_source::Track{1}, 2147483648U, 0, 0, false},
        " has an unresolved matte track reference");
    {
        TimelineSpec matte = one_clip_timeline();
        add("matte timing",
            vf::TrackMatteKey{track_matte_source::Timeline{matte}, 2147483648U, 0, 0, false},
            " matte timing exceeds the MLT ABI");
        matte.tracks[0].clips[0].opacity = 2;
        add("matte timeline",
            vf::TrackMatteKey{track_matte_source::Timeline{matte}, 0, 0, 0, false},
            "!track 0 clip 0 opacity must be within 0..=1");
    }
    add("colour pass", vf::ColorPass{0, 101}, " has invalid Color Pass parameters");
    add("find edges", vf::FindEdges{1.5}, " blend must be within 0..=1");
    add("posterize 1", vf::Posterize{1}, " levels must be within 2..=256");
    add("posterize 257", vf::Posterize{257}, " levels must be within 2..=256");
    add("posterize 256", vf::Posterize{256}, "passed");
    add("posterize time", vf::PosterizeTime{0.5}, " frame rate must be within 1..=240");
    add("block dissolve", vf::BlockDissolve{0, {}, 1, {}, 0, {}}, " has invalid Block Dissolve parameters");
    add("block dissolve curve", vf::BlockDissolve{1, curve({{0, 0, 1}}), 1, {}, 0, {}},
        " automation value 0 is outside 1..=32768");
    {
        vf::Levels l;
        l.input_black = 200;
        l.input_white = 100;
        add("levels unordered", l, "passed");
        l = vf::Levels{};
        l.output_white = 256;
        add("levels", l, " has invalid Levels parameters");
        l = vf::Levels{};
        l.channels[2].gamma = 0.05;
        add("levels override", l, " has invalid Levels channel overrides");
        l = vf::Levels{};
        l.gamma.curve = curve({{0, 11, 1}});
        add("levels curve", l, " automation value 11 is outside 0.1..=10");
    }
    add("mosaic 1920 by 1", vf::Mosaic{1920, {}, 1, {}, false}, "passed");
    add("mosaic 1921", vf::Mosaic{1921, {}, 1, {}, false}, " has invalid Mosaic dimensions");
    add("mosaic 0", vf::Mosaic{1, {}, 0, {}, false}, " has invalid Mosaic dimensions");

    for (const Case& c : cases) {
        std::string expected = c.reason;
        if (expected.starts_with("!")) {
            expected.erase(0, 1);  // a nested timeline's own text, without the context
        } else if (expected != "passed") {
            expected = "f" + expected;
        }
        EXPECT_EQ(failure(validate_video_filter(c.filter, c.length, "f")), expected) << c.name;
    }
}

TEST(VideoFilterValidateDeathTest, UltraKeyCheckOfAnotherKindStops) {
    EXPECT_DEATH((void)validate_ultra_key_filter(vf::FilmGrain{0.5}, 10, "f"),
                 "Ultra Key validation requires its matching filter");
}

}  // namespace
}  // namespace tavik::mlt::timeline

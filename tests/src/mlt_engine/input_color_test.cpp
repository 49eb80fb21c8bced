#include "mlt_engine/input_color.hpp"

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavik::mlt_engine {
namespace {

using mlt::timeline::InputColorSpec;
using types::ColorPrimaries;
using types::ColorRange;
using types::ColorSpace;
using types::ColorTransfer;
using types::HdrMetadata;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

ColorSpace space(ColorPrimaries p, ColorTransfer t, std::optional<HdrMetadata> hdr = std::nullopt,
                 ColorRange range = ColorRange::Limited) {
    return ColorSpace{p, t, range, hdr};
}

InputColorSpec spec(std::uint32_t tone_map, std::uint32_t primaries, std::uint32_t transfer, std::uint16_t peak,
                    bool force, std::optional<bool> full_range) {
    return InputColorSpec{tone_map, primaries, transfer, peak, force, full_range};
}

HdrMetadata cll(std::optional<double> max_cll, std::optional<double> mastering_max = std::nullopt) {
    HdrMetadata hdr;
    hdr.max_cll_nits = max_cll;
    hdr.mastering_max_luminance_nits = mastering_max;
    return hdr;
}

TEST(MediaInputColor, FromTheFileOrTheUsersInterpretation) {
    struct Case {
        std::string name;
        std::string path;
        std::string codec;
        std::optional<ColorSpace> source;
        std::optional<ColorSpace> interpretation;
        std::optional<InputColorSpec> expected;
    };
    using P = ColorPrimaries;
    using T = ColorTransfer;
    const Case cases[] = {
        {"no metadata", "/m/a.mov", "h264", std::nullopt, std::nullopt, std::nullopt},
        {"plain rec709", "/m/a.mov", "h264", space(P::Bt709, T::Bt1886), std::nullopt, std::nullopt},
        {"sdr unknown primaries", "/m/a.mov", "h264", space(P::Unknown, T::Bt1886), std::nullopt, std::nullopt},
        {"unknown transfer reads as bt1886", "/m/a.mov", "h264", space(P::Bt709, T::Unknown), std::nullopt,
         std::nullopt},
        {"hlg unknown primaries", "/m/a.mov", "hevc", space(P::Unknown, T::Hlg), std::nullopt,
         spec(2, 3, 6, 1000, false, std::nullopt)},
        {"pq bt2020", "/m/a.mov", "hevc", space(P::Bt2020, T::Pq, cll(4000)), std::nullopt,
         spec(2, 3, 5, 4000, false, std::nullopt)},
        {"cll below the floor", "/m/a.mov", "hevc", space(P::Bt2020, T::Pq, cll(50)), std::nullopt,
         spec(2, 3, 5, 100, false, std::nullopt)},
        {"cll above the ceiling", "/m/a.mov", "hevc", space(P::Bt2020, T::Pq, cll(20000)), std::nullopt,
         spec(2, 3, 5, 10000, false, std::nullopt)},
        {"mastering when cll is unusable", "/m/a.mov", "hevc", space(P::Bt2020, T::Pq, cll(kNan, 600.4)),
         std::nullopt, spec(2, 3, 5, 600, false, std::nullopt)},
        {"neither level usable", "/m/a.mov", "hevc", space(P::Bt2020, T::Pq, cll(0, -5)), std::nullopt,
         spec(2, 3, 5, 1000, false, std::nullopt)},
        {"cll rounds half away", "/m/a.mov", "hevc", space(P::Bt2020, T::Pq, cll(1000.5)), std::nullopt,
         spec(2, 3, 5, 1001, false, std::nullopt)},
        {"srgb display-p3", "/m/a.png", "png", space(P::DisplayP3, T::Srgb), std::nullopt,
         spec(2, 4, 1, 1000, false, std::nullopt)},
        {"dci-p3 gamma28", "/m/a.mov", "prores", space(P::DciP3, T::Gamma28), std::nullopt,
         spec(2, 5, 4, 1000, false, std::nullopt)},
        {"bt601 primaries", "/m/a.mov", "mpeg2", space(P::Bt601_625, T::Bt1886), std::nullopt,
         spec(2, 2, 0, 1000, false, std::nullopt)},
        {"file range is not used", "/m/a.mov", "h264", space(P::Bt2020, T::Hlg, std::nullopt, ColorRange::Full),
         std::nullopt, spec(2, 3, 6, 1000, false, std::nullopt)},
        {"explicit rec709 is kept", "/m/a.mov", "h264", space(P::Bt2020, T::Hlg),
         space(P::Bt709, T::Bt1886, std::nullopt, ColorRange::Full), spec(2, 0, 0, 1000, true, true)},
        {"explicit limited", "/m/a.mov", "h264", std::nullopt, space(P::Bt2020, T::Pq, cll(2000)),
         spec(2, 3, 5, 2000, true, false)},
        {"explicit unknown range", "/m/a.mov", "h264", std::nullopt,
         space(P::Bt709, T::Gamma22, std::nullopt, ColorRange::Unknown), spec(2, 0, 3, 1000, true, std::nullopt)},
        {"exr by extension, any case", "/m/clip.EXR", "", std::nullopt, std::nullopt,
         spec(2, 0, 2, 100, false, std::nullopt)},
        {"exr by codec keeps its primaries", "/m/frame", "EXR", space(P::Bt2020, T::Pq), std::nullopt,
         spec(2, 3, 2, 100, false, std::nullopt)},
        {"exr with an interpretation", "/m/clip.exr", "exr", std::nullopt, space(P::Bt709, T::Linear),
         spec(2, 0, 2, 1000, true, false)},
    };
    for (const Case& c : cases) {
        types::MediaItem media;
        media.file_path = c.path;
        media.media_info.codec_video = c.codec;
        media.color.source = c.source;
        media.color.interpretation = c.interpretation;
        EXPECT_EQ(compile_media_input_color(media, types::ToneMapOp::Spline), c.expected) << c.name;
    }
}

TEST(MediaInputColor, CarriesTheSequencesToneMap) {
    types::MediaItem media;
    media.color.source = space(ColorPrimaries::Bt2020, ColorTransfer::Pq);
    EXPECT_EQ(compile_media_input_color(media, types::ToneMapOp::None)->tone_map, 0U);
    EXPECT_EQ(compile_media_input_color(media, types::ToneMapOp::Reinhard)->tone_map, 4U);
}

TEST(ProxyInputColor, Rec709Bt1886ReadAsTheFileSays) {
    EXPECT_EQ(proxy_input_color(), spec(0, 0, 0, 100, true, std::nullopt));
}

}  // namespace
}  // namespace tavik::mlt_engine

#include "mlt_engine/compiler/profile.hpp"

#include <cmath>
#include <numeric>

#include "utils/frame_rate.hpp"

namespace tavik::mlt_engine::compiler {

using mlt::timeline::DisplayColorSpace;
using mlt::timeline::SequenceProfile;

CompileResult<SequenceProfile> compile_sequence_profile(const types::Sequence& sequence, std::uint32_t frame_rate_num,
                                                        std::uint32_t frame_rate_den) {
    const auto fail = [&](std::string_view feature) { return unsupported<SequenceProfile>(feature, sequence.name); };
    const auto& color = sequence.color;
    if (std::holds_alternative<types::CustomWorkingSpace>(color.working_space)) {
        return fail("sequence working color space");
    }
    const bool linear = std::holds_alternative<types::SdrRec709Linear>(color.working_space);
    if (color.view) return fail("sequence color view");
    DisplayColorSpace display;
    if (color.display.text() == "rec709") {
        display = DisplayColorSpace::Rec709;
    } else if (color.display.text() == "srgb") {
        display = DisplayColorSpace::Srgb;
    } else if (color.display.text() == "display-p3") {
        display = DisplayColorSpace::DisplayP3;
    } else {
        return fail("sequence display color space");
    }

    // Subnormal ratios pass the rational snap but are no real pixel shape.
    const double par = static_cast<double>(sequence.pixel_aspect_ratio);
    if (!std::isnormal(par)) return fail("sequence pixel aspect ratio");
    const auto sample = utils::frame_rate::approximate_pixel_aspect_to_rational(par);
    if (!sample) return fail("sequence pixel aspect ratio");

    const std::uint64_t across = static_cast<std::uint64_t>(sequence.width) * sample->numerator;
    const std::uint64_t down = static_cast<std::uint64_t>(sequence.height) * sample->denominator;
    if (across == 0 || down == 0) return fail("sequence display aspect ratio");
    const std::uint64_t g = std::gcd(across, down);
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
    if (across / g >= kLimit || down / g >= kLimit) return fail("sequence display aspect ratio");

    SequenceProfile p;
    p.width = sequence.width;
    p.height = sequence.height;
    p.frame_rate_num = frame_rate_num;
    p.frame_rate_den = frame_rate_den;
    p.sample_aspect_num = sample->numerator;
    p.sample_aspect_den = sample->denominator;
    p.display_aspect_num = static_cast<std::uint32_t>(across / g);
    p.display_aspect_den = static_cast<std::uint32_t>(down / g);
    p.colorspace = 709;
    p.display_color_space = display;
    p.progressive = sequence.field_order == types::FieldOrder::Progressive;
    p.top_field_first = sequence.field_order == types::FieldOrder::UpperFirst;
    p.output_linear = linear;
    return p;
}

}  // namespace tavik::mlt_engine::compiler

#include "preview/monitors/source/descriptor.hpp"

#include <cmath>
#include <limits>

#include "utils/siphash.hpp"

namespace tavik::commands::metal_preview::source {

namespace pd = preview::descriptor;

std::int64_t source_time_ticks(double time_secs) {
    const double ticks = std::round(time_secs * static_cast<double>(pd::kDescriptorTicksPerSecond));
    if (std::isnan(ticks)) return 0;
    // 2^63 is exactly representable; anything at or past it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (ticks >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (ticks < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ticks);
}

std::uint64_t source_content_hash(std::string_view media_path, std::int64_t time_ticks, bool exact) {
    utils::SipHash13 hasher;
    hasher.write(media_path);
    // The separator keeps a path ending in digits apart from the ticks.
    hasher.write_u8(0xFF);
    hasher.write_le<std::int64_t>(time_ticks);
    hasher.write_u8(exact ? 1 : 0);
    return hasher.finish();
}

pd::FrameDescriptor source_pseudo_descriptor(std::string_view media_path, bool exact, double time_secs) {
    pd::FrameDescriptor d;
    d.sequence_id = utils::Uuid{};
    d.time_ticks = source_time_ticks(time_secs);
    d.edit_version = 0;
    d.canvas = pd::Canvas{0, 0, static_cast<std::uint32_t>(pd::kDescriptorTicksPerSecond), 1};
    d.quality_hint = pd::QualityHint::Scrub;
    d.color_intent = pd::ColorIntent::SrgbRec709;
    d.content_hash = source_content_hash(media_path, d.time_ticks, exact);
    return d;
}

}  // namespace tavik::commands::metal_preview::source

#include "types/export/frame_range.hpp"

#include <cmath>
#include <limits>

namespace tavik::types::export_ {

namespace {

constexpr double kLastFrame = 4294967295.0;
// A position a hair below a whole frame counts as that frame.
constexpr double kStartTolerance = 0.000001;

TavikError unrepresentable() {
    return error_kind::InvalidExportSettings{
        "the requested export range cannot be represented on the frame grid"};
}

TavikError outside() {
    return error_kind::InvalidExportSettings{
        "the requested export range is outside the sequence duration"};
}

bool representable(double position) {
    return std::isfinite(position) && position >= 0 && std::round(position) <= kLastFrame;
}

}  // namespace

Result<std::optional<ExportFrameRange>> resolve_export_frame_range(const ExportSettings& settings,
                                                                   std::uint64_t length_frames,
                                                                   std::uint32_t rate_num,
                                                                   std::uint32_t rate_den) {
    if (std::holds_alternative<range::FullSequence>(settings.range)) {
        return std::optional<ExportFrameRange>{};
    }
    if (rate_num == 0 || rate_den == 0) return std::unexpected(unrepresentable());
    const double n = rate_num;
    const double d = rate_den;
    double in = 0;
    double out = 0;
    if (const auto* custom = std::get_if<range::Custom>(&settings.range)) {
        in = custom->start_secs;
        out = custom->end_secs;
    } else {
        in = settings.in_point_secs.value_or(0.0);
        out = settings.out_point_secs ? *settings.out_point_secs
                                      : static_cast<double>(length_frames) * d / n;
    }
    const double s = n * in / d;
    const double e = n * out / d;
    // Both checked before either is converted: a conversion of a value out
    // of range would be undefined.
    if (!representable(s) || !representable(e)) return std::unexpected(unrepresentable());
    const double start_floor = std::floor(s + kStartTolerance);
    const std::uint32_t start = start_floor >= kLastFrame
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : static_cast<std::uint32_t>(start_floor);
    const std::uint32_t end = static_cast<std::uint32_t>(std::round(e));
    if (end > length_frames || start >= end) return std::unexpected(outside());
    return std::optional<ExportFrameRange>(ExportFrameRange{start, end});
}

}  // namespace tavik::types::export_

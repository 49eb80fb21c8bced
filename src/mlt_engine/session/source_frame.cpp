#include "mlt_engine/session/source_frame.hpp"

#include <cmath>

#include "mlt_engine/session/time_snap.hpp"

namespace tavik::mlt_engine::session {

std::uint32_t nominal_source_frame(double seconds, std::uint32_t rate_num, std::uint32_t rate_den,
                                   std::uint32_t frame_count) {
    const std::uint32_t last = frame_count == 0 ? 0 : frame_count - 1;
    const double nominal = seconds * static_cast<double>(rate_num) / static_cast<double>(rate_den);
    if (nominal >= 4294967295.0) return last;
    const double rounded = std::round(nominal);
    // Negative and NaN times fall on the first frame.
    if (!(rounded > 0.0)) return 0;
    return std::min(static_cast<std::uint32_t>(rounded), last);
}

std::expected<mlt::timeline::BgraFrame, mlt::MltError> render_source_frame(const SourceFrameState& source,
                                                                           double seconds) {
    const auto nominal = nominal_source_frame(seconds, source.rate_num, source.rate_den, source.frame_count);
    double t = seconds;
    if (source.presentation && !source.presentation->milliseconds().empty()) {
        t = snap_to_presentation(source.presentation->milliseconds(), seconds);
    }
    auto index = source.graph.frame_index_at_seconds(t);
    if (!index) return std::unexpected(std::move(index.error()));
    auto frame = source.graph.render_bgra_frame(*index);
    if (!frame) return std::unexpected(std::move(frame.error()));
    frame->frame = nominal;
    return frame;
}

}  // namespace tavik::mlt_engine::session

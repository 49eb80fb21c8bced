#include "bridge/sequence_rate.hpp"

#include <limits>
#include <string>

#include "bridge/bridge_support.hpp"
#include "utils/log.hpp"

namespace tavik::bridge {

namespace {
thread_local std::optional<double> current_fps;

taviklang::ast::Duration exact(const types::Time& time) {
    return taviklang::ast::Duration::from_rational(time.num, time.den);
}
}  // namespace

std::optional<double> sequence_fps() { return current_fps; }

namespace detail {
SequenceFpsScope::SequenceFpsScope(std::optional<double> fps) : saved_(current_fps) {
    current_fps = fps;
}
SequenceFpsScope::~SequenceFpsScope() { current_fps = saved_; }
}  // namespace detail

taviklang::ast::Duration time_to_duration_fps(const types::Time& time, double fps) {
    if (!(fps > 0)) return exact(time);
    const std::int64_t frames = time.to_frames(fps);
    if (frames < 0) return exact(time);
    // A frame count the tree cannot hold is off any grid it can write.
    if (frames <= std::numeric_limits<std::uint32_t>::max()) {
        auto framed = taviklang::ast::Duration::from_frames(static_cast<std::uint32_t>(frames), fps);
        const auto lhs = static_cast<__int128>(framed.time.num) * time.den;
        const auto rhs = static_cast<__int128>(time.num) * framed.time.den;
        if (lhs == rhs) return framed;
    }
    log::debug(kLogTarget, "off-grid Time written as an exact rational instead of frame notation",
               {{"num", std::to_string(time.num)},
                {"den", std::to_string(time.den)},
                {"fps", std::to_string(fps)},
                {"frames", std::to_string(frames)}});
    return exact(time);
}

taviklang::ast::Duration time_to_ast(const types::Time& time) {
    if (const auto fps = current_fps) return time_to_duration_fps(time, *fps);
    return exact(time);
}

}  // namespace tavik::bridge

#include "preview/cache/warming_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "types/sequence.hpp"

namespace tavik::commands::cache {

namespace {
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
}  // namespace

std::uint32_t frame_of_time(double t, FrameRate rate) {
    const double raw = std::floor(t * static_cast<double>(rate.num) / static_cast<double>(rate.den) + 0.000001);
    if (std::isnan(raw) || raw <= 0) return 0;
    if (raw >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(raw);
}

double duration_of(std::uint32_t frame_count, FrameRate rate) {
    if (rate.num == 0) return 0;
    return static_cast<double>(frame_count) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
}

std::size_t segment_count(double duration) {
    if (!std::isfinite(duration) || duration <= 0) return 0;
    return static_cast<std::size_t>(std::ceil(duration / kSegmentSeconds));
}

std::vector<FrameRange> segment_grid(std::size_t count, std::uint32_t frame_count, FrameRate rate) {
    std::vector<FrameRange> grid;
    grid.reserve(count);
    const bool no_grid = rate.num == 0 || rate.den == 0 || frame_count == 0;
    const std::uint32_t last = frame_count == 0 ? 0 : frame_count - 1;
    auto frame_at = [&](double t) {
        if (no_grid || std::isinf(t)) return std::uint32_t{0};
        return std::min(frame_of_time(t, rate), last);
    };
    for (std::size_t s = 0; s < count; ++s) {
        const double from = kSegmentSeconds * static_cast<double>(s);
        const std::uint32_t a = frame_at(from);
        std::uint32_t e = frame_count;
        if (s + 1 < count) {
            e = no_grid || std::isinf(from + kSegmentSeconds) ? a : frame_at(from + kSegmentSeconds);
        }
        const std::uint32_t b = std::min(std::max(a + 1, e), frame_count);
        grid.push_back({a, b});
    }
    return grid;
}

std::uint64_t frame_size_estimate(std::uint32_t width, std::uint32_t height) {
    const auto pixels = static_cast<unsigned __int128>(width) * height * 4;
    const std::uint64_t bytes = pixels > kMax64 ? kMax64 : static_cast<std::uint64_t>(pixels);
    return saturating_add(bytes, 84);
}

std::uint64_t warming_capacity(std::uint64_t available, std::uint64_t used, std::uint64_t budget,
                               std::uint64_t frame_size, std::uint32_t frame_count) {
    const std::uint64_t room = std::min(budget, saturating_add(available, std::min(used, budget)));
    const std::uint64_t usable = room > kDiskReserveBytes ? room - kDiskReserveBytes : 0;
    if (frame_size == 0) return frame_count;
    return std::min<std::uint64_t>(usable / frame_size, frame_count);
}

std::vector<std::uint32_t> restore_window(std::uint32_t centre, std::uint32_t frame_count) {
    std::vector<std::uint32_t> frames;
    if (frame_count == 0) return frames;
    const std::uint32_t c = std::min(centre, frame_count - 1);
    const std::uint32_t width = std::min(frame_count, kRestoreWindowFrames);
    std::uint32_t start = c >= width / 2 ? c - width / 2 : 0;
    start = std::min(start, frame_count - width);
    frames.reserve(width);
    for (std::uint32_t f = c; f < start + width; ++f) frames.push_back(f);
    for (std::uint32_t f = start; f < c; ++f) frames.push_back(f);
    return frames;
}

std::vector<std::uint32_t> transition_frames(const types::Sequence& sequence, FrameRate rate,
                                             std::uint32_t frame_count) {
    struct Window {
        double start, end;
    };
    std::vector<Window> windows;
    auto add = [&](const std::optional<types::Transition>& transition, double cut) {
        if (!transition) return;
        const double d = transition->duration.to_seconds();
        if (!(d > 0)) return;
        switch (transition->alignment) {
            case types::TransitionAlign::Start: windows.push_back({cut, cut + d}); break;
            case types::TransitionAlign::End: windows.push_back({cut - d, cut}); break;
            case types::TransitionAlign::Center: windows.push_back({cut - d / 2, cut + d / 2}); break;
        }
    };
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || !clip->is_enabled) continue;
            add(clip->transition_out, clip->timeline_out.to_seconds());
            add(clip->transition_in, clip->timeline_in.to_seconds());
        }
    }
    std::vector<std::uint32_t> heavy;
    if (rate.num == 0 || rate.den == 0 || frame_count == 0) return heavy;
    auto bound = [](double t) { return std::isnan(t) || t < 0 ? 0.0 : t; };
    auto time_of = [&](std::uint32_t f) {
        return static_cast<double>(f) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
    };
    for (const Window& w : windows) {
        if (std::isinf(w.start) || std::isinf(w.end)) continue;
        const std::uint32_t first = std::min(frame_of_time(bound(w.start), rate), frame_count - 1);
        const std::uint32_t last = std::min(frame_of_time(bound(w.end), rate), frame_count - 1);
        for (std::uint32_t f = first; f <= last; ++f) {
            const double t = time_of(f);
            const bool inside = std::any_of(windows.begin(), windows.end(),
                                            [&](const Window& any) { return any.start <= t && t < any.end; });
            if (inside) heavy.push_back(f);
            if (f == std::numeric_limits<std::uint32_t>::max()) break;
        }
    }
    return heavy;
}

}  // namespace tavik::commands::cache

#include "preview/monitors/source/graphic_playback.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include "preview/monitors/source/graphic_frame.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::metal_preview::source::graphic_playback {

namespace {

using Clock = std::chrono::steady_clock;

struct GraphicClock {
    double start_position = 0;
    double duration = 0;
    double fps = 0;
    Clock::time_point started;

    double position_at(Clock::time_point now) const {
        return start_position + std::chrono::duration<double>(now - started).count();
    }
};

// Two spellings of one path ("/m//a.html", "/m/a.html") find one clock.
struct ComponentLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return utils::compare_path_components(a, b) < 0;
    }
};

struct Clocks {
    std::mutex mutex;
    std::map<std::string, GraphicClock, ComponentLess> by_path;  // guarded by mutex
};

// Never destroyed: the Source playback thread may pull during exit.
Clocks& clocks() {
    static auto* all = new Clocks;
    return *all;
}

std::uint32_t frame_number(double fps, double position) {
    const double index = std::floor(fps * position);
    if (!(index > 0)) return 0;
    if (index >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(index);
}

}  // namespace

double start_position(double seconds, double duration) {
    if (!(seconds < duration)) return 0;  // also NaN
    return std::max(seconds, 0.0);
}

std::optional<double> start(const std::string& path, double seconds) {
    const auto probed = html_composition::probe_for_import(path);
    if (!probed || !*probed) return std::nullopt;
    const html_composition::CompositionInfo& info = **probed;
    GraphicClock clock{start_position(seconds, info.duration_secs), info.duration_secs, info.fps, Clock::now()};
    std::lock_guard lock(clocks().mutex);
    clocks().by_path.insert_or_assign(path, clock);
    return clock.start_position;
}

bool is_playing(const std::string& path) {
    std::lock_guard lock(clocks().mutex);
    return clocks().by_path.contains(path);
}

std::optional<GraphicPull> pull(const std::string& path) {
    GraphicClock clock;
    double position = 0;
    {
        std::lock_guard lock(clocks().mutex);
        const auto found = clocks().by_path.find(path);
        if (found == clocks().by_path.end()) return std::nullopt;
        clock = found->second;
        position = clock.position_at(Clock::now());
    }
    const double shown = std::min(clock.duration, position);
    const bool at_end = clock.duration <= position;

    GraphicPull state;
    // A graphic makes no sound and has no clock anchor: the position is
    // the whole truth, and a frame is drawn on every pull.
    state.sample.position_seconds = shown;
    state.sample.end_seconds = clock.duration;
    state.sample.position = shown;
    state.sample.ended = at_end;
    auto raster = html_composition_frames::render_placed_result(path, std::nullopt, shown);
    if (raster) {
        if (auto frame = graphic_frame_of(*raster)) {
            state.frame = bgra_frame_of(std::move(*frame), frame_number(clock.fps, shown));
        }
    }
    return state;
}

std::optional<double> stop(const std::string& path) {
    std::lock_guard lock(clocks().mutex);
    const auto found = clocks().by_path.find(path);
    if (found == clocks().by_path.end()) return std::nullopt;
    const double position = std::min(found->second.duration, found->second.position_at(Clock::now()));
    clocks().by_path.erase(found);
    return position;
}

}  // namespace tavik::commands::metal_preview::source::graphic_playback

#pragma once
// The state of one editor window: the project open in it, its decoders, its
// view of the process-wide frame cache, its render bookkeeping and its
// diagnostics, in five domains whose fields are locked one by one.
//
// The first state is made at start-up for the untitled project; each further
// window gets a sibling of the foreground window's state, which shares the
// frame cache, the render queue and the render slots, and owns the rest.
// States are held by shared pointer and reached through the window's session.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "state/app/perf_samples.hpp"
#include "state/app/cache_domain.hpp"
#include "state/app/playback_domain.hpp"
#include "state/app/project_domain.hpp"
#include "state/app/render_domain.hpp"
#include "state/app/session_domain.hpp"
#include "types/project.hpp"

namespace tavik::state::app {

inline constexpr std::uint64_t MLT_FRAME_CACHE_MEMORY_BUDGET = 1073741824;  // 1 GiB
inline constexpr std::uint64_t MLT_FRAME_CACHE_DISK_BUDGET = 21474836480;   // 20 GiB
inline constexpr std::size_t DEFAULT_UNDO_LIMIT = 100;

class AppState {
public:
    // The first state of the process: prunes the frame folders of other
    // application versions on a thread of its own (a thread that cannot be
    // started is skipped), creates the one MLT frame cache under the frame
    // root, and builds the domains around `project`.
    static std::shared_ptr<AppState> create(types::ProjectState project, std::size_t undo_limit);

    // The state of a further window: a new project domain (sharing this
    // state's project catalogue handle when it has one), new playback and
    // session domains, the same frame cache with counters of its own, and
    // this state's render queue and render slots.
    std::shared_ptr<AppState> sibling(types::ProjectState project, std::size_t undo_limit) const;

    // Moves the sequence version on and returns it; a playback render
    // registered for an older version is cancelled.
    std::uint64_t bump_sequence_version();

    // What the performance commands read of this window.
    commands::perf::PerfState perf_state() const;

    AppState(types::ProjectState project, std::size_t undo_limit, SharedMltFrameCache frame_cache);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    ProjectDomain project;
    PlaybackDomain playback;
    CacheDomain cache;
    RenderDomain render;
    SessionDomain session;
};

}  // namespace tavik::state::app

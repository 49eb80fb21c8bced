#pragma once
// Window states for tests, each main state with a frame cache of its own in
// memory only (no folder of the user's cache is touched).

#include <memory>

#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "state/app/app_state.hpp"

namespace tavik::state::app::testing {

inline types::ProjectState project_named(std::string name) {
    types::ProjectState project;
    project.project_info.name = std::move(name);
    return project;
}

inline std::shared_ptr<AppState> make_main_state(std::string name = "Untitled") {
    auto cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
        std::in_place, "mlt_frame_cache", std::filesystem::path{}, MLT_FRAME_CACHE_MEMORY_BUDGET,
        MLT_FRAME_CACHE_DISK_BUDGET);
    return std::make_shared<AppState>(project_named(std::move(name)), DEFAULT_UNDO_LIMIT, std::move(cache));
}

}  // namespace tavik::state::app::testing

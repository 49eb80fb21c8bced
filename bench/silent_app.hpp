#pragma once
// The shell as far as a benchmark needs it: events go nowhere and main-thread
// work runs where it is posted; and a window on an untitled project, as the
// application opens one before a project is loaded into it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik_bench {

class SilentApp final : public tavik::platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const nlohmann::json&) override { return true; }
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

inline std::shared_ptr<tavik::state::app::AppState> untitled_window() {
    auto cache = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
        std::in_place, "mlt frame cache", std::filesystem::path{}, tavik::state::app::MLT_FRAME_CACHE_MEMORY_BUDGET,
        tavik::state::app::MLT_FRAME_CACHE_DISK_BUDGET);
    tavik::types::ProjectState untitled;
    untitled.project_info.name = "Untitled";
    return std::make_shared<tavik::state::app::AppState>(std::move(untitled), tavik::state::app::DEFAULT_UNDO_LIMIT,
                                                          std::move(cache));
}

}  // namespace tavik_bench

#pragma once
// Closing the loop on a staged AI visual-effect take: approve puts the
// take's clip onto the source clip's track over what lies there, reject
// takes it off the timeline, compare shows or hides the "VFX Preview"
// track. Approve and reject are the user's decisions and run only as part
// of an accepted change; each is one undo group with the removal of the
// emptied preview track.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/vfx.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::vfx_review {

struct VfxPreviewIdArgs {
    std::string preview_id;
};

struct CompareVfxPreviewArgs {
    std::string preview_id;
    std::string show;
};

// A copy of the record; AgentToolRejected "VFX preview {} not found".
runtime::Task<Result<types::VfxPreview>> take_record(state::app::AppState& state, utils::Uuid id);

// Sets the status and the decision time, marks the project and its
// metadata file dirty; the updated record, or none when it is gone.
runtime::Task<std::optional<types::VfxPreview>> set_status(state::app::AppState& state, utils::Uuid id,
                                                          types::VfxPreviewStatus status);

// set_status for a decision: in one step under the write lock, sets the
// status only while the record is still staged. AgentToolRejected "VFX
// preview {} is already {}" when it was decided meanwhile, `vanished` when
// the record is gone.
runtime::Task<Result<types::VfxPreview>> decide_status(state::app::AppState& state, utils::Uuid id,
                                                       types::VfxPreviewStatus status, std::string_view vanished);

// Takes back a decision whose edit failed: the record gets the status and
// decision time of `before` again, if it still holds `decided`.
runtime::Task<void> undo_decision(state::app::AppState& state, const types::VfxPreview& before,
                                  types::VfxPreviewStatus decided);

nlohmann::json record_json(const types::VfxPreview& preview, bool clip_present);

// Removes the active sequence's track `track_id` as one recorded edit when
// it holds no clip: true when it did, false when there is no such track or
// it still holds clips.
runtime::Task<Result<bool>> retire_empty_preview_track(platform::AppHandle& app,
                                                       std::shared_ptr<state::app::AppState> state,
                                                       utils::Uuid track_id, bool staged);

runtime::Task<Result<std::string>> approve(VfxPreviewIdArgs args, platform::AppHandle* app,
                                           std::shared_ptr<state::app::AppState> state, bool staged);
runtime::Task<Result<std::string>> reject(VfxPreviewIdArgs args, platform::AppHandle* app,
                                          std::shared_ptr<state::app::AppState> state, bool staged);
runtime::Task<Result<std::string>> compare(CompareVfxPreviewArgs args, platform::AppHandle* app,
                                           std::shared_ptr<state::app::AppState> state, bool staged);

}  // namespace tavik::commands::agent_tools::vfx_review

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::vfx_review::VfxPreviewIdArgs>
    : tavik::json::Record<tavik::commands::agent_tools::vfx_review::VfxPreviewIdArgs, "VfxPreviewIdArgs"> {
    using A = tavik::commands::agent_tools::vfx_review::VfxPreviewIdArgs;
    static constexpr auto fields = std::tuple{field<"preview_id">(&A::preview_id)};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::vfx_review::CompareVfxPreviewArgs>
    : tavik::json::Record<tavik::commands::agent_tools::vfx_review::CompareVfxPreviewArgs, "CompareVfxPreviewArgs"> {
    using A = tavik::commands::agent_tools::vfx_review::CompareVfxPreviewArgs;
    static constexpr auto fields = std::tuple{field<"preview_id">(&A::preview_id), field<"show">(&A::show)};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::vfx_review::VfxPreviewIdArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::vfx_review::CompareVfxPreviewArgs);

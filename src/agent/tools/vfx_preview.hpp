#pragma once
// Staging an AI visual-effect take for review and listing the takes. A take
// is an imported generated clip placed on a video track named "VFX Preview"
// at the time of the clip it was generated from, so the source stays whole
// and the user compares by switching that track's visibility; its record
// (provenance and review state) goes into the project's `vfx_previews`.
// Deciding and comparing takes is vfx_review.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::vfx_preview {

inline constexpr std::string_view kPreviewTrackName = "VFX Preview";

struct StageVfxPreviewArgs {
    std::string source_clip_id;
    std::string media_id;
    std::string prompt;
    std::string model;
    std::optional<nlohmann::json> mask;
    std::optional<std::string> task_id;
    std::optional<double> timeline_in_sec;
    std::optional<double> source_in_sec;
    std::optional<double> source_out_sec;
};

// Places the media on the active sequence's "VFX Preview" video track (made
// when there is none) at the source clip's time, as one undo group "Stage
// VFX preview", and records the take as staged. Answers {before_after,
// note, ok, preview: record_json(record, true)}. `staged` is the accepted-
// change flag of the call.
runtime::Task<Result<std::string>> stage(StageVfxPreviewArgs args, platform::AppHandle* app,
                                         std::shared_ptr<state::app::AppState> state, bool staged);

// {count, previews}: record_json of every take in stored order, each with
// whether its clip is still on its sequence.
nlohmann::json list_json(const types::ProjectState& project);

// The list_vfx_previews runner: list_json under the read lock.
runtime::Task<ToolOutcome> list_runner(ToolCall call);

}  // namespace tavik::commands::agent_tools::vfx_preview

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::vfx_preview::StageVfxPreviewArgs>
    : tavik::json::Record<tavik::commands::agent_tools::vfx_preview::StageVfxPreviewArgs, "StageVfxPreviewArgs"> {
    using A = tavik::commands::agent_tools::vfx_preview::StageVfxPreviewArgs;
    static constexpr auto fields = std::tuple{
        field<"source_clip_id">(&A::source_clip_id),
        field<"media_id">(&A::media_id),
        field<"prompt">(&A::prompt),
        field<"model">(&A::model),
        field<"mask">(&A::mask).with_default(),
        field<"task_id">(&A::task_id).with_default(),
        field<"timeline_in_sec">(&A::timeline_in_sec).with_default(),
        field<"source_in_sec">(&A::source_in_sec).with_default(),
        field<"source_out_sec">(&A::source_out_sec).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::vfx_preview::StageVfxPreviewArgs);

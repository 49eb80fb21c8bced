#pragma once
// What the agent's export tools (`export_sequence`, `get_export_status`) are
// built from: their two argument records, the render job key made from the
// agent's `request_id`, the error result every refusal is answered with and
// the receipt a found or finished job is answered with.
//
// The job key doubles as the render queue item's id, so an agent that calls
// `export_sequence` again with the same `request_id` (after a timeout, say)
// addresses the job it already queued instead of rendering a second copy.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_media.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "runtime/runtime.hpp"
#include "base/error.hpp"
#include "types/export/export_types.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::project_export {

inline constexpr auto kStatusWait = std::chrono::seconds(900);
inline constexpr auto kStatusPoll = std::chrono::milliseconds(250);
inline constexpr std::string_view kWaitCancelled = "Export status wait cancelled; the render job is unchanged";
inline constexpr std::string_view kJobNotFound =
    "export job not found: no export with this job_id is queued or recorded in this app; export_sequence did "
    "not start it, or it was cleared from the Render Queue";

using executor_media::ToolResult;

// A `request_id` as read: the job key it names.
struct RequestKey {
    utils::Uuid key;
    friend bool operator==(const RequestKey&, const RequestKey&) = default;
};

struct ExportArgs {
    RequestKey request_id;
    std::optional<utils::Uuid> sequence_id;  // none: the active sequence
    std::string output_path;
    // Partial settings, completed over the sequence's own format.
    std::optional<std::map<std::string, nlohmann::json>> settings;
};

struct StatusArgs {
    utils::Uuid job_id;
    bool wait_for_completion = true;
};

// A UUID text is the key as it stands; any other text names the version-5
// UUID of "tavik-agent-export:" and the text, so equal texts always meet the
// same job. Only a blank text is refused ("request_id is empty").
std::expected<utils::Uuid, std::string> request_key(std::string_view text);

// `StatusArgs`, or the message for the agent; a `job_id` that is text but
// no UUID is quoted back, since a model most often sends a name there.
std::expected<StatusArgs, std::string> status_args(std::string_view text);

// {"error": the message's first 512 characters}, flagged as an error.
ToolResult failure(const TavikError& error);
ToolResult failure(std::string message);
ToolResult failure(std::string_view message);
ToolResult failure(const char* message);

// The job as the agent reads it, keys sorted; a receipt over 16384 bytes is
// the error result "export receipt exceeds the 16 KiB result limit".
ToolResult receipt(const export_types::RenderQueueItem& item);

// Both tools: "get_export_status" reports a job (waiting for it unless told
// not to), any other name queues an export of a sequence of the calling
// window's project and answers as soon as its render has started.
runtime::Task<ToolResult> execute(std::string name, std::string args, platform::AppHandle* app,
                                  std::shared_ptr<state::app::AppState> state, ToolCtx ctx);

// The status path: polls the job until it leaves pending and rendering, the
// wait is over (then the receipt says where the job stands) or the call is
// cancelled (the job itself is left alone).
runtime::Task<ToolResult> observe_export(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                         ToolCtx ctx, StatusArgs args, std::chrono::steady_clock::duration wait);

}  // namespace tavik::commands::agent_tools::project_export

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_export::RequestKey> {
    template <class R>
    static bool read(R& r, tavik::commands::agent_tools::project_export::RequestKey& out) {
        std::string text;
        if (!r.read_string(text)) return false;
        auto key = tavik::commands::agent_tools::project_export::request_key(text);
        if (!key) return r.fail(Error(std::move(key.error())));
        out.key = *key;
        return true;
    }
    template <class W>
    static bool write(W& w, const tavik::commands::agent_tools::project_export::RequestKey& value) {
        return Codec<tavik::utils::Uuid>::write(w, value.key);
    }
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_export::ExportArgs>
    : tavik::json::Record<tavik::commands::agent_tools::project_export::ExportArgs, "ExportArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::project_export::ExportArgs;
    static constexpr auto fields = std::tuple{
        field<"request_id">(&A::request_id),
        field<"sequence_id">(&A::sequence_id).with_default(),
        field<"output_path">(&A::output_path),
        field<"settings">(&A::settings).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_export::StatusArgs>
    : tavik::json::Record<tavik::commands::agent_tools::project_export::StatusArgs, "StatusArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::project_export::StatusArgs;
    static constexpr auto fields = std::tuple{
        field<"job_id">(&A::job_id),
        field<"wait_for_completion">(&A::wait_for_completion).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::project_export::ExportArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::project_export::StatusArgs);

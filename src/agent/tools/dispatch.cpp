#include "agent/tools/dispatch.hpp"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/registry.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/video_time.hpp"
#include "mcp_connector/broker.hpp"
#include "mcp_connector/connector_id.hpp"
#include "utils/json/detail/text_reader.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools {

namespace {

constexpr std::string_view kConnectorSearch = "connector_models_search";
constexpr std::string_view kConnectorFamily = "connector tools";

constexpr std::string_view kProjectTools = "agent project tools";
constexpr std::string_view kMediaWebTools = "agent media and web tools";
constexpr std::string_view kBoardTools = "agent board tools";
constexpr std::string_view kEditingTools = "agent editing tools";
constexpr std::string_view kWatchTools = "agent watch tools";
constexpr std::string_view kAnalysisTools = "agent analysis tools";
constexpr std::string_view kGraphicsTools = "agent graphics and previz tools";
constexpr std::string_view kCodeTools = "agent code execution tools";
constexpr std::string_view kOverlayTools = "overlay tools";
constexpr std::string_view kExecutorTools = "agent tool executor";

// Flag columns: staged, context, no arguments.
constexpr bool kTakesStaged = true;
constexpr bool kTakesCtx = true;
constexpr bool kNoArgs = true;
constexpr bool kWithout = false;
constexpr RouteResult kAnswersText = RouteResult::text;
constexpr RouteResult kAnswersResult = RouteResult::result;
constexpr RouteResult kAnswersMessage = RouteResult::message;

// Which family serves each built-in tool (what a call of a tool whose runner
// is not part of this build is told), what its runner receives and how it
// answers.
constexpr std::array<ToolRoute, kBuiltinToolCount> kRoutes = {{
    {"get_account_status", kMediaWebTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"select_connector_account", kMediaWebTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"browse_project_files", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"search_project_files", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"read_project_file", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"create_project_file", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"edit_project_file", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"delete_project_file", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"inspect_project_sqlite", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"query_project_sqlite", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"mutate_project_sqlite", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"inspect_project_catalog", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"save_project_file_as_pdf", kProjectTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"web_search", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"web_fetch", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"list_project_board", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"read_board_card", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"read_board_feedback", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"create_board_card", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"update_board_card", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"add_board_comment", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"add_board_result", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"manage_board_result", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"manage_board_feedback", kBoardTools, kWithout, kTakesCtx, kWithout, kAnswersMessage},
    {"list_project_files", kExecutorTools, kWithout, kWithout, kWithout, kAnswersText},
    {"open_sequence", kEditingTools, kWithout, kWithout, kWithout, kAnswersText},
    {"create_sequence", kEditingTools, kWithout, kWithout, kWithout, kAnswersText},
    {"copy_sequence", kEditingTools, kWithout, kWithout, kWithout, kAnswersText},
    {"read_tavik_file", kExecutorTools, kWithout, kWithout, kWithout, kAnswersText},
    {"write_tavik_file", kExecutorTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"save_project", kProjectTools, kWithout, kWithout, kWithout, kAnswersText},
    {"export_sequence", kProjectTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"get_export_status", kProjectTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"list_local_documents", kProjectTools, kWithout, kWithout, kWithout, kAnswersText},
    {"read_local_document", kProjectTools, kWithout, kWithout, kWithout, kAnswersText},
    {"create_local_document", kProjectTools, kWithout, kWithout, kWithout, kAnswersText},
    {"edit_local_document", kProjectTools, kWithout, kWithout, kWithout, kAnswersText},
    {"get_project_model", kExecutorTools, kWithout, kWithout, kWithout, kAnswersText},
    {"get_media", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"look_at_media", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"listen_to_media", kAnalysisTools, kWithout, kWithout, kWithout, kAnswersText},
    {"watch_media", kWatchTools, kWithout, kWithout, kWithout, kAnswersText},
    {"watch_timeline", kWatchTools, kWithout, kWithout, kWithout, kAnswersText},
    {"grep_media", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"find_media", kMediaWebTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"import_media", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"list_media_bin", kMediaWebTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"read_media_file", kMediaWebTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"write_media_file", kMediaWebTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"rename_media_item", kMediaWebTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"rename_media_folder", kMediaWebTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"move_media_folders", kMediaWebTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"generate_image", kMediaWebTools, kWithout, kWithout, kWithout, kAnswersText},
    {"delete_clip", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"remove_clips", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"trim_clip", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"move_clip", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"add_clip_from_media", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"insert_clip_from_media", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"create_graphic", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"update_graphic", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"patch_graphic", kGraphicsTools, kWithout, kWithout, kWithout, kAnswersText},
    {"track_graphic_point", kGraphicsTools, kWithout, kWithout, kWithout, kAnswersText},
    {"fetch_image", kGraphicsTools, kWithout, kWithout, kWithout, kAnswersText},
    {"preview_graphic", kGraphicsTools, kWithout, kWithout, kWithout, kAnswersText},
    {"create_text_overlay", kOverlayTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"save_graphic_still", kGraphicsTools, kWithout, kWithout, kWithout, kAnswersText},
    {"scene_get", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"scene_stage", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"scene_build_props", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"scene_set_camera", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"scene_snapshot", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"scene_place_shots", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"scene_extract", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"edit_timeline", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"edit_command_reference", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"split_clip", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_clip_speed", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_clip_volume", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"measure_loudness", kAnalysisTools, kWithout, kTakesCtx, kWithout, kAnswersResult},
    {"look_at_sequence", kWatchTools, kWithout, kTakesCtx, kWithout, kAnswersResult},
    {"link_clips", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"unlink_clip", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"add_track", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"close_gaps", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"remove_empty_tracks", kEditingTools, kTakesStaged, kWithout, kNoArgs, kAnswersResult},
    {"auto_cut_clip", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"apply_transition", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"add_caption", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_caption_text", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"list_captions", kEditingTools, kWithout, kWithout, kNoArgs, kAnswersText},
    {"set_caption_timing", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_caption_style", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"remove_captions", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_color_grade", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_audio_fade", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_clip_opacity", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_clip_transform", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_clip_crop", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"set_clip_keyframes", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"trim_clip_range", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersResult},
    {"match_shot_color", kAnalysisTools, kTakesStaged, kWithout, kWithout, kAnswersResult},
    {"stage_vfx_preview", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"approve_vfx_preview", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"reject_vfx_preview", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"list_vfx_previews", kGraphicsTools, kWithout, kWithout, kNoArgs, kAnswersResult},
    {"compare_vfx_preview", kGraphicsTools, kTakesStaged, kWithout, kWithout, kAnswersText},
    {"search_footage", kAnalysisTools, kWithout, kWithout, kWithout, kAnswersText},
    {"analyze_cut_rhythm", kAnalysisTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"analyze_media_metadata", kAnalysisTools, kWithout, kWithout, kWithout, kAnswersText},
    {"analyze_color_continuity", kAnalysisTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"create_media_folder", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersResult},
    {"move_media_to_folder", kEditingTools, kTakesStaged, kWithout, kWithout, kAnswersResult},
    {"execute_python", kCodeTools, kWithout, kTakesCtx, kWithout, kAnswersText},
    {"run_shell", kCodeTools, kWithout, kTakesCtx, kWithout, kAnswersText},
}};

struct RoutingTable {
    std::shared_mutex lock;
    std::map<std::string, ToolRunner, std::less<>> runners;
};

RoutingTable& routing_table() {
    static RoutingTable* const table = new RoutingTable();
    return *table;
}

void join_builtin_runners_once() {
    static std::once_flag joined;
    std::call_once(joined, [] { join_builtin_runners(); });
}

bool routable(std::string_view name) {
    return AgentToolRegistry::global().get(name) != nullptr || is_connector_tool(name);
}

ToolRunner runner_for(std::string_view name) {
    join_builtin_runners_once();
    auto& table = routing_table();
    std::shared_lock guard(table.lock);
    if (auto found = table.runners.find(name); found != table.runners.end()) return found->second;
    if (AgentToolRegistry::global().get(name) == nullptr && is_connector_tool(name)) {
        if (auto found = table.runners.find(kConnectorToolRoute); found != table.runners.end()) return found->second;
    }
    return {};
}

ToolOutcome failed(std::string text) { return {std::move(text), true}; }

// Whether brackets nest deeper than the JSON layer reads (strings skipped).
// Such text is left to the tool's own reader, which refuses it; the timecode
// walk would otherwise recurse once per level.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > json::detail::kDepthLimit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

bool is_connector_tool(std::string_view name) {
    return name == kConnectorSearch || mcp_connector::from_tool_name(name).has_value();
}

std::span<const ToolRoute> routing_rows() { return kRoutes; }

const ToolRoute* route_of(std::string_view name) {
    for (const ToolRoute& route : kRoutes) {
        if (route.name == name) return &route;
    }
    return nullptr;
}

std::string_view tool_subsystem(std::string_view name) {
    if (const ToolRoute* route = route_of(name)) return route->family;
    return is_connector_tool(name) ? kConnectorFamily : std::string_view{};
}

Result<void> join_routing_table(std::string name, ToolRunner runner) {
    if (!routable(name) && name != kConnectorToolRoute) {
        return std::unexpected(TavikError::internal("no agent tool is named " + name));
    }
    if (!runner) return std::unexpected(TavikError::internal("empty runner for agent tool " + name));
    auto& table = routing_table();
    std::unique_lock guard(table.lock);
    auto [at, inserted] = table.runners.try_emplace(name, std::move(runner));
    if (!inserted) return std::unexpected(TavikError::internal("agent tool " + name + " already has a runner"));
    return {};
}

bool has_runner(std::string_view name) { return static_cast<bool>(runner_for(name)); }

ToolOutcome outcome_of(Result<std::string> result) {
    if (result) return {std::move(*result), false};
    return failed(tool_result::tool_error_json(result.error()));
}

runtime::Task<ToolOutcome> dispatch_tool(ToolCall call) {
    if (!routable(call.name)) co_return failed(tool_result::error_json("unknown tool: " + call.name));
    // A model's output can be of any length; nothing reads it past this size.
    if (call.args.size() > kMaxArgumentBytes) {
        co_return failed(tool_result::error_json("invalid args for " + call.name + ": arguments exceed 16 MiB"));
    }
    // A timecode the tool would not read is refused here, naming the
    // argument, rather than as whatever the tool's reader makes of the text
    // left in its seconds member.
    std::optional<std::string> unread;
    if (!nests_too_deep(call.args)) unread = video_time::unread_timecode(call.name, call.args);
    if (unread) {
        co_return failed(tool_result::tool_error_json(error_kind::AgentToolRejected{std::move(*unread)}));
    }
    // Approval reaches only the runners that can change the project, so a
    // read-only tool, the model search and the connector tools answer the
    // same whoever calls them.
    const ToolRoute* route = route_of(call.name);
    if (route == nullptr || !route->staged) call.staged_apply = false;
    if (route != nullptr && route->no_arguments) call.args = "{}";
    ToolRunner runner = runner_for(call.name);
    if (!runner) {
        co_return failed(tool_result::error_json(call.name + " cannot run in this build yet: the " +
                                                 std::string(tool_subsystem(call.name)) + " are not part of it"));
    }
    // Named, so no temporary with a destructor spans the await.
    runtime::Task<ToolOutcome> running = runner(std::move(call));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_connector_models_search(ToolCall call) {
    auto read = json::parse_value(call.args);
    nlohmann::json arguments = read ? std::move(*read) : nlohmann::json(nullptr);
    runtime::Task<nlohmann::json> searching = mcp_connector::broker::search(std::move(arguments));
    nlohmann::json found = co_await std::move(searching);
    co_return ToolOutcome{found.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

ScopedToolRunner::ScopedToolRunner(std::string name, ToolRunner runner) : name_(std::move(name)) {
    join_builtin_runners_once();
    auto& table = routing_table();
    std::unique_lock guard(table.lock);
    ToolRunner& slot = table.runners[name_];
    previous_ = std::exchange(slot, std::move(runner));
}

ScopedToolRunner::~ScopedToolRunner() {
    auto& table = routing_table();
    std::unique_lock guard(table.lock);
    if (previous_) {
        table.runners[name_] = std::move(previous_);
    } else {
        table.runners.erase(name_);
    }
}

}  // namespace tavik::commands::agent_tools

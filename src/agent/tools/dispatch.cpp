#include "agent/tools/dispatch.hpp"

#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "agent/tools/registry.hpp"
#include "agent/tools/tool_result.hpp"

namespace tavik::commands::agent_tools {

namespace {

// Where a connector-prefixed name goes when no runner joined for it exactly.
constexpr std::string_view kConnectorRoute = "connector_models_search";
constexpr std::string_view kConnectorFamily = "connector tools";

constexpr std::array<std::string_view, 6> kConnectorPrefixes = {"higgsfield_", "magnific_", "runway_",
                                                                 "kling_",      "dreamina_", "artlist_"};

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

struct ToolFamily {
    std::string_view name;
    std::string_view family;
};

// Which family serves each built-in tool: what a call of a tool whose runner
// is not part of this build is told.
constexpr std::array<ToolFamily, kBuiltinToolCount> kToolFamilies = {{
    {"get_account_status", kMediaWebTools},
    {"select_connector_account", kMediaWebTools},
    {"browse_project_files", kProjectTools},
    {"search_project_files", kProjectTools},
    {"read_project_file", kProjectTools},
    {"create_project_file", kProjectTools},
    {"edit_project_file", kProjectTools},
    {"delete_project_file", kProjectTools},
    {"inspect_project_sqlite", kProjectTools},
    {"query_project_sqlite", kProjectTools},
    {"mutate_project_sqlite", kProjectTools},
    {"inspect_project_catalog", kProjectTools},
    {"save_project_file_as_pdf", kProjectTools},
    {"web_search", kMediaWebTools},
    {"web_fetch", kMediaWebTools},
    {"list_project_board", kBoardTools},
    {"read_board_card", kBoardTools},
    {"read_board_feedback", kBoardTools},
    {"create_board_card", kBoardTools},
    {"update_board_card", kBoardTools},
    {"add_board_comment", kBoardTools},
    {"add_board_result", kBoardTools},
    {"manage_board_result", kBoardTools},
    {"manage_board_feedback", kBoardTools},
    {"list_project_files", kExecutorTools},
    {"open_sequence", kEditingTools},
    {"create_sequence", kEditingTools},
    {"copy_sequence", kEditingTools},
    {"read_tavik_file", kExecutorTools},
    {"write_tavik_file", kExecutorTools},
    {"save_project", kProjectTools},
    {"export_sequence", kProjectTools},
    {"get_export_status", kProjectTools},
    {"list_local_documents", kProjectTools},
    {"read_local_document", kProjectTools},
    {"create_local_document", kProjectTools},
    {"edit_local_document", kProjectTools},
    {"get_project_model", kExecutorTools},
    {"get_media", kMediaWebTools},
    {"look_at_media", kMediaWebTools},
    {"listen_to_media", kAnalysisTools},
    {"watch_media", kWatchTools},
    {"watch_timeline", kWatchTools},
    {"grep_media", kMediaWebTools},
    {"find_media", kMediaWebTools},
    {"import_media", kMediaWebTools},
    {"list_media_bin", kMediaWebTools},
    {"read_media_file", kMediaWebTools},
    {"write_media_file", kMediaWebTools},
    {"rename_media_item", kMediaWebTools},
    {"rename_media_folder", kMediaWebTools},
    {"move_media_folders", kMediaWebTools},
    {"generate_image", kMediaWebTools},
    {"delete_clip", kEditingTools},
    {"remove_clips", kEditingTools},
    {"trim_clip", kEditingTools},
    {"move_clip", kEditingTools},
    {"add_clip_from_media", kEditingTools},
    {"insert_clip_from_media", kEditingTools},
    {"create_graphic", kGraphicsTools},
    {"update_graphic", kGraphicsTools},
    {"patch_graphic", kGraphicsTools},
    {"track_graphic_point", kGraphicsTools},
    {"fetch_image", kGraphicsTools},
    {"preview_graphic", kGraphicsTools},
    {"create_text_overlay", kOverlayTools},
    {"save_graphic_still", kGraphicsTools},
    {"scene_get", kGraphicsTools},
    {"scene_stage", kGraphicsTools},
    {"scene_build_props", kGraphicsTools},
    {"scene_set_camera", kGraphicsTools},
    {"scene_snapshot", kGraphicsTools},
    {"scene_place_shots", kGraphicsTools},
    {"scene_extract", kGraphicsTools},
    {"edit_timeline", kEditingTools},
    {"edit_command_reference", kEditingTools},
    {"split_clip", kEditingTools},
    {"set_clip_speed", kEditingTools},
    {"set_clip_volume", kEditingTools},
    {"measure_loudness", kAnalysisTools},
    {"look_at_sequence", kWatchTools},
    {"link_clips", kEditingTools},
    {"unlink_clip", kEditingTools},
    {"add_track", kEditingTools},
    {"close_gaps", kEditingTools},
    {"remove_empty_tracks", kEditingTools},
    {"auto_cut_clip", kEditingTools},
    {"apply_transition", kEditingTools},
    {"add_caption", kEditingTools},
    {"set_caption_text", kEditingTools},
    {"list_captions", kEditingTools},
    {"set_caption_timing", kEditingTools},
    {"set_caption_style", kEditingTools},
    {"remove_captions", kEditingTools},
    {"set_color_grade", kEditingTools},
    {"set_audio_fade", kEditingTools},
    {"set_clip_opacity", kEditingTools},
    {"set_clip_transform", kEditingTools},
    {"set_clip_crop", kEditingTools},
    {"set_clip_keyframes", kEditingTools},
    {"trim_clip_range", kEditingTools},
    {"match_shot_color", kAnalysisTools},
    {"stage_vfx_preview", kGraphicsTools},
    {"approve_vfx_preview", kGraphicsTools},
    {"reject_vfx_preview", kGraphicsTools},
    {"list_vfx_previews", kGraphicsTools},
    {"compare_vfx_preview", kGraphicsTools},
    {"search_footage", kAnalysisTools},
    {"analyze_cut_rhythm", kAnalysisTools},
    {"analyze_media_metadata", kAnalysisTools},
    {"analyze_color_continuity", kAnalysisTools},
    {"create_media_folder", kEditingTools},
    {"move_media_to_folder", kEditingTools},
    {"execute_python", kCodeTools},
    {"run_shell", kCodeTools},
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
        if (auto found = table.runners.find(kConnectorRoute); found != table.runners.end()) return found->second;
    }
    return {};
}

ToolOutcome failed(std::string text) { return {std::move(text), true}; }

}  // namespace

bool is_connector_tool(std::string_view name) {
    if (name == kConnectorRoute) return true;
    for (std::string_view prefix : kConnectorPrefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

std::string_view tool_subsystem(std::string_view name) {
    for (const ToolFamily& tool : kToolFamilies) {
        if (tool.name == name) return tool.family;
    }
    return is_connector_tool(name) ? kConnectorFamily : std::string_view{};
}

Result<void> join_routing_table(std::string name, ToolRunner runner) {
    if (!routable(name)) return std::unexpected(TavikError::internal("no agent tool is named " + name));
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

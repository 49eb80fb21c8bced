#include "agent/tools/registry.hpp"

#include <functional>
#include <random>

namespace tavik::commands::agent_tools {

const std::array<std::string_view, kBuiltinToolCount> kBuiltinToolNames = {
    "get_account_status", "select_connector_account", "browse_project_files", "search_project_files",
    "read_project_file", "create_project_file", "edit_project_file", "delete_project_file",
    "inspect_project_sqlite", "query_project_sqlite", "mutate_project_sqlite", "inspect_project_catalog",
    "save_project_file_as_pdf", "web_search", "web_fetch", "list_project_board", "read_board_card",
    "read_board_feedback", "create_board_card", "update_board_card", "add_board_comment", "add_board_result",
    "manage_board_result", "manage_board_feedback", "list_project_files", "open_sequence", "create_sequence",
    "copy_sequence", "read_tavik_file", "write_tavik_file", "save_project", "export_sequence",
    "get_export_status", "list_local_documents", "read_local_document", "create_local_document",
    "edit_local_document", "get_project_model", "get_media", "look_at_media", "listen_to_media", "watch_media",
    "watch_timeline", "grep_media", "find_media", "import_media", "list_media_bin", "read_media_file",
    "write_media_file", "rename_media_item", "rename_media_folder", "move_media_folders", "generate_image",
    "delete_clip", "remove_clips", "trim_clip", "move_clip", "add_clip_from_media", "insert_clip_from_media",
    "create_graphic", "update_graphic", "patch_graphic", "track_graphic_point", "fetch_image", "preview_graphic",
    "create_text_overlay", "save_graphic_still", "scene_get", "scene_stage", "scene_build_props",
    "scene_set_camera", "scene_snapshot", "scene_place_shots", "scene_extract", "edit_timeline",
    "edit_command_reference", "split_clip", "set_clip_speed", "set_clip_volume", "measure_loudness",
    "look_at_sequence", "link_clips", "unlink_clip", "add_track", "close_gaps", "remove_empty_tracks",
    "auto_cut_clip", "apply_transition", "add_caption", "set_caption_text", "list_captions",
    "set_caption_timing", "set_caption_style", "remove_captions", "set_color_grade", "set_audio_fade",
    "set_clip_opacity", "set_clip_transform", "set_clip_crop", "set_clip_keyframes", "trim_clip_range",
    "match_shot_color", "stage_vfx_preview", "approve_vfx_preview", "reject_vfx_preview", "list_vfx_previews",
    "compare_vfx_preview", "search_footage", "analyze_cut_rhythm", "analyze_media_metadata",
    "analyze_color_continuity", "create_media_folder", "move_media_to_folder", "execute_python", "run_shell",
};

std::size_t AgentToolRegistry::SeededHash::operator()(std::string_view text) const {
    std::uint64_t h = std::hash<std::string_view>{}(text) ^ seed;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

AgentToolRegistry::AgentToolRegistry()
    : tools_(0, SeededHash{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()}) {
    tools_.reserve(kBuiltinToolCount);
    for (std::string_view name : kBuiltinToolNames) tools_.emplace(name, AgentToolDefinition{name});
}

const AgentToolRegistry& AgentToolRegistry::global() {
    // A function-local static: the first caller builds it, concurrent first
    // callers wait for that build.
    static const AgentToolRegistry registry;
    return registry;
}

const AgentToolDefinition* AgentToolRegistry::get(std::string_view name) const {
    auto found = tools_.find(name);
    return found == tools_.end() ? nullptr : &found->second;
}

}  // namespace tavik::commands::agent_tools

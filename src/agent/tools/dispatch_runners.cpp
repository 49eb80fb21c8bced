// The runners of this build, joined to the routing table by the first
// dispatch. A tool family adds its runners here as it becomes part of the
// build.

#include <memory>
#include <utility>

#include "agent/tools/account_tools.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/domain_ops/auto_cut_tool.hpp"
#include "agent/tools/domain_ops/caption_style.hpp"
#include "agent/tools/domain_ops/clip_structure.hpp"
#include "agent/tools/domain_ops/color_tool.hpp"
#include "agent/tools/domain_ops/effect_tools.hpp"
#include "agent/tools/domain_ops/keyframe_tool.hpp"
#include "agent/tools/domain_ops/link.hpp"
#include "agent/tools/domain_ops/speed_volume.hpp"
#include "agent/tools/domain_ops/track.hpp"
#include "agent/tools/domain_ops/transition_tool.hpp"
#include "agent/tools/critique.hpp"
#include "agent/tools/edit_command_reference.hpp"
#include "agent/tools/edit_timeline.hpp"
#include "agent/tools/executor_analysis.hpp"
#include "agent/tools/executor_captions.hpp"
#include "agent/tools/executor_files.hpp"
#include "agent/tools/executor_media_bin.hpp"
#include "agent/tools/executor_model.hpp"
#include "agent/tools/local_documents.hpp"
#include "agent/tools/look_sequence.hpp"
#include "agent/tools/media_folder_tools.hpp"
#include "agent/tools/project_export.hpp"
#include "agent/tools/project_files.hpp"
#include "agent/tools/project_save.hpp"
#include "agent/tools/python_exec.hpp"
#include "agent/tools/runners_media_web.hpp"
#include "agent/tools/runners_previz.hpp"
#include "agent/tools/sequence_create.hpp"
#include "agent/tools/sequence_navigation.hpp"
#include "agent/tools/shell_exec.hpp"
#include "agent/tools/tools_av_link.hpp"
#include "agent/tools/tools_connector.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics_preview_tool.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "agent/tools/tools_graphics_patch.hpp"
#include "agent/tools/tools_graphics_still.hpp"
#include "agent/tools/tools_graphics_assets.hpp"
#include "agent/tools/tools_imagegen.hpp"
#include "agent/tools/trim_clip_range.hpp"
#include "agent/tools/watch_timeline.hpp"
#include "agent/tools/watch_tool.hpp"
#include "commands/agent_tools/board_runner.hpp"
#include "overlay/overlay_layer_place.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools {

namespace {

void joined(std::string_view name, const Result<void>& done) {
    if (!done) log::error("agent_tools", "tool runner not joined", {{"tool", std::string(name)}, {"error", done.error().to_string()}});
}

void join(std::string name, ToolRunner runner) {
    auto done = join_routing_table(name, std::move(runner));
    joined(name, done);
}

runtime::Task<ToolOutcome> list_files_runner(ToolCall call) {
    auto running = executor::run_list_files(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> read_runner(ToolCall call) {
    auto running = executor::run_read(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> write_runner(ToolCall call) {
    auto running = executor::run_write(*call.app, std::move(call.state), std::move(call.args), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> project_files_runner(ToolCall call) {
    auto running = project_files::execute(*call.app, std::move(call.state), std::move(call.name),
                                          std::move(call.args), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> model_runner(ToolCall call) {
    auto running = executor::run_get_model(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> save_runner(ToolCall call) {
    if (call.app == nullptr || !call.state) co_return ToolOutcome{project_save::failure("no project open").text, true};
    auto running = project_save::execute(*call.app, std::move(call.state), std::move(call.args));
    executor_media::ToolResult result = co_await std::move(running);
    co_return ToolOutcome{std::move(result.text), result.is_error};
}

runtime::Task<ToolOutcome> export_runner(ToolCall call) {
    auto running = project_export::execute(std::move(call.name), std::move(call.args), call.app,
                                           std::move(call.state), std::move(call.ctx));
    executor_media::ToolResult result = co_await std::move(running);
    co_return ToolOutcome{std::move(result.text), result.is_error};
}

// The overlay placement works on a project session; a call carries the
// window's state, whose registered session it takes (a state outside the
// registry, as in a test, stands as its own session).
runtime::Task<ToolOutcome> text_overlay_runner(ToolCall call) {
    if (call.app == nullptr || !call.state) co_return ToolOutcome{tool_result::error_json("no project open"), true};
    std::shared_ptr<state::ProjectSession> session = state::session_of(call.app->managed(), *call.state);
    if (!session) session = std::make_shared<state::ProjectSession>(call.state);
    auto running = overlay_layer::run_create_text_overlay(*call.app, std::move(session), std::move(call.args),
                                                          call.staged_apply);
    overlay_layer::ToolAnswer answer = co_await std::move(running);
    co_return ToolOutcome{std::move(answer.text), answer.is_error};
}

}  // namespace

void join_builtin_runners() {
    join("list_project_files", &list_files_runner);
    join("read_tavik_file", &read_runner);
    join("write_tavik_file", &write_runner);
    join("get_project_model", &model_runner);
    join("connector_models_search", &run_connector_models_search);
    join(std::string(kConnectorToolRoute), &tools_connector::run_connector_tool);
    join("get_account_status", &account_tools::run);
    join("select_connector_account", &account_tools::run);
    for (std::string_view name : project_files::kStagedTools) join(std::string(name), &project_files_runner);
    for (std::string_view name : project_files::kReadOnlyTools) join(std::string(name), &project_files_runner);
    join("save_project_file_as_pdf", &project_files_runner);
    join_media_and_web_runners();
    join_previz_runners();
    executor_analysis::join_analysis_runners();
    join("find_media", &executor_media::run_find_media);
    join("import_media", &executor_media::run_import_media_call);
    join("run_shell", &shell_exec::run);
    join("execute_python", &python_exec::run);
    join("edit_command_reference", &edit_reference::run);
    join("edit_timeline", &edit_timeline::execute);
    join("set_caption_style", &domain_ops::caption_style::run);
    executor_captions::join_caption_runners();
    join("create_sequence", &sequence_create::execute);
    join("copy_sequence", &sequence_create::execute_duplicate);
    join("open_sequence", &sequence_navigation::execute);
    join("create_media_folder", &ops_contract::run_create_media_folder);
    join("move_media_to_folder", &ops_contract::run_move_media_to_folder);
    join("set_clip_keyframes", &domain_ops::keyframe::run);
    join("apply_transition", &domain_ops::transition::run_apply_transition);
    join("auto_cut_clip", &domain_ops::auto_cut::run_auto_cut_clip);
    join("set_clip_crop", &domain_ops::effect::run_set_clip_crop);
    join("set_clip_transform", &domain_ops::effect::run_set_clip_transform);
    join("set_clip_opacity", &domain_ops::effect::run_set_clip_opacity);
    join("set_audio_fade", &domain_ops::effect::run_set_audio_fade);
    join("set_color_grade", &domain_ops::color::run_set_color_grade);
    join("save_project", &save_runner);
    join("export_sequence", &export_runner);
    join("get_export_status", &export_runner);
    join("list_local_documents", &local_documents::run_list);
    join("read_local_document", &local_documents::run_read);
    join("create_local_document", &local_documents::run_create);
    join("edit_local_document", &local_documents::run_edit);
    join("trim_clip_range", &ops_contract::run_trim_clip_range);
    join("add_clip_from_media", &tools_av_link::run_add_clip);
    join("insert_clip_from_media", &tools_av_link::run_add_clip);
    join("link_clips", &domain_ops::link::run_link_clips);
    join("unlink_clip", &domain_ops::link::run_unlink_clip);
    join("add_track", &executor::run_add_track);
    join("close_gaps", &executor::run_close_gaps);
    join("remove_empty_tracks", &domain_ops::track::run_remove_empty_tracks);
    join("move_clip", &executor::run_move_clip);
    join("trim_clip", &executor::run_trim_clip);
    join("split_clip", &executor::run_split_clip);
    join("delete_clip", &executor::run_delete_clip);
    join("remove_clips", &executor::run_remove_clips);
    join("set_clip_speed", &executor::run_set_clip_speed);
    join("set_clip_volume", &executor::run_set_clip_volume);
    join("generate_image", &tools_imagegen::run_generate_image);
    join("create_text_overlay", &text_overlay_runner);
    join("create_graphic", &tools_graphics::run_create_graphic);
    join("update_graphic", &tools_graphics::run_update_graphic);
    join("patch_graphic", &tools_graphics_patch::run_patch_graphic);
    join("track_graphic_point", &tools_graphics_patch::run_track_graphic_point);
    join("watch_media", &watch_tool::execute);
    critique::join();
    join("look_at_sequence", &look_sequence::run);
    join("preview_graphic", &tools_graphics_preview::run_preview_graphic);
    join("save_graphic_still", &tools_graphics_still::run_save_graphic_still);
    join("fetch_image", &tools_graphics_assets::run_fetch_image);
    join("watch_timeline", &watch_timeline::execute);
    for (const char* name : {"list_project_board", "read_board_card", "read_board_feedback", "create_board_card",
                             "update_board_card", "add_board_comment", "add_board_result", "manage_board_result",
                             "manage_board_feedback"}) {
        join(name, &board::run_board_tool);
    }
}

}  // namespace tavik::commands::agent_tools

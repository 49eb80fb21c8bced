#include "agent/tools/media_folder_tools.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "commands/media/folders.hpp"
#include "media/import/notify.hpp"
#include "state/app/app_state.hpp"
#include "state/lifecycle_hold.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::ops_contract::CreateMediaFolderArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::ops_contract::MoveMediaToFolderArgs);

namespace tavik::commands::agent_tools::ops_contract {

namespace {

TavikError bin_tool_rejected(std::string text) { return error_kind::AgentToolRejected{std::move(text)}; }

Result<void> bin_change_staged(std::string_view tool, bool staged_apply) {
    if (staged_apply) return {};
    return std::unexpected(bin_tool_rejected(
        std::string(tool) + " reorganises the Media Bin; stage it in propose_changes and let the user Accept"));
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

Result<std::string> bin_answer_text(const nlohmann::json& answer) {
    auto text = json::to_canonical_json(answer);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

// The page learns of the change as it does of a folder import's bins.
runtime::Task<void> announce_bins(platform::AppHandle& app, state::app::AppState& state) {
    std::vector<types::MediaFolder> bins;
    {
        auto project = co_await state.project.project.read();
        bins = project->media_folders;
    }
    commands::media::import::emit_import_notification(state, app, commands::media::import::MEDIA_FOLDERS_CHANGED_EVENT,
                                                      bins);
}

template <class Args>
runtime::Task<ToolOutcome> run_bin_tool(ToolCall call, std::string_view tool,
                                        runtime::Task<Result<std::string>> (*work)(state::app::AppState&, Args, bool)) {
    if (auto staged = bin_change_staged(tool, call.staged_apply); !staged) {
        co_return outcome_of(std::unexpected(std::move(staged.error())));
    }
    auto args = executor::read_tool_args<Args>(tool, call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    if (!call.state) co_return ToolOutcome{tool_result::error_json(std::string(tool) + " needs an open project"), true};
    auto working = work(*call.state, std::move(*args), call.staged_apply);
    Result<std::string> done = co_await std::move(working);
    if (done && call.app != nullptr) {
        auto announcing = announce_bins(*call.app, *call.state);
        co_await std::move(announcing);
    }
    co_return outcome_of(std::move(done));
}

// The distinct media ids named, refused unless every one of them names a
// media item of the project: a move that quietly skips an id would be
// answered as done. Ids that are not UUIDs are left for the move to refuse
// with its own words.
Result<std::size_t> named_media_items(const types::ProjectState& project, const std::vector<std::string>& ids) {
    std::vector<utils::Uuid> distinct;
    std::string missing;
    for (const std::string& text : ids) {
        const auto id = utils::Uuid::parse(text);
        if (!id) return ids.size();
        if (std::find(distinct.begin(), distinct.end(), *id) != distinct.end()) continue;
        distinct.push_back(*id);
        const bool known = std::any_of(project.media_items.begin(), project.media_items.end(),
                                       [&](const types::MediaItem& item) { return item.id == *id; });
        if (known) continue;
        if (!missing.empty()) missing += ", ";
        missing += text;
    }
    if (!missing.empty()) return std::unexpected(bin_tool_rejected("media item(s) not found: " + missing));
    return distinct.size();
}

}  // namespace

runtime::Task<Result<std::string>> create_media_folder(state::app::AppState& state, CreateMediaFolderArgs args,
                                                       bool staged_apply) {
    if (auto staged = bin_change_staged("create_media_folder", staged_apply); !staged) {
        co_return std::unexpected(std::move(staged.error()));
    }
    std::string name(utils::trim_unicode_space(args.name));
    if (name.empty()) co_return std::unexpected(bin_tool_rejected("folder name is empty"));
    Result<types::MediaFolder> created;
    {
        state::LifecycleGuard lifecycle = co_await state.project.lifecycle->lock();
        auto creating = commands::media::folders::create_media_folder_inner_locked(std::move(name), std::move(args.parent_id), state);
        created = co_await std::move(creating);
    }
    if (!created) co_return std::unexpected(std::move(created.error()));
    nlohmann::json answer = nlohmann::json::object();
    answer["folder_id"] = created->id.to_string();
    answer["name"] = created->name;
    answer["ok"] = true;
    answer["parent_id"] = created->parent_id ? nlohmann::json(created->parent_id->to_string()) : nlohmann::json();
    co_return bin_answer_text(answer);
}

runtime::Task<Result<std::string>> move_media_to_folder(state::app::AppState& state, MoveMediaToFolderArgs args,
                                                        bool staged_apply) {
    if (auto staged = bin_change_staged("move_media_to_folder", staged_apply); !staged) {
        co_return std::unexpected(std::move(staged.error()));
    }
    if (args.media_ids.empty()) co_return std::unexpected(bin_tool_rejected("media_ids is empty"));
    nlohmann::json target = text_or_null(args.target_folder_id);
    Result<std::size_t> moved = 0;
    Result<void> done;
    {
        // Held from the check to the move, so the items checked are the
        // items moved.
        state::LifecycleGuard lifecycle = co_await state.project.lifecycle->lock();
        {
            auto project = co_await state.project.project.read();
            moved = named_media_items(*project, args.media_ids);
        }
        if (moved) {
            auto moving = commands::media::folders::move_media_to_folder_inner_locked(
                state, std::move(args.media_ids), std::move(args.target_folder_id));
            done = co_await std::move(moving);
        }
    }
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    if (!done) co_return std::unexpected(std::move(done.error()));
    nlohmann::json answer = nlohmann::json::object();
    answer["moved"] = *moved;
    answer["ok"] = true;
    answer["target_folder_id"] = std::move(target);
    co_return bin_answer_text(answer);
}

runtime::Task<ToolOutcome> run_create_media_folder(ToolCall call) {
    auto running = run_bin_tool<CreateMediaFolderArgs>(std::move(call), "create_media_folder", &create_media_folder);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_move_media_to_folder(ToolCall call) {
    auto running = run_bin_tool<MoveMediaToFolderArgs>(std::move(call), "move_media_to_folder", &move_media_to_folder);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::ops_contract

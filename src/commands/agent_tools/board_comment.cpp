#include "commands/agent_tools/board.hpp"

#include <algorithm>
#include <utility>

#include "commands/project_production.hpp"
#include "commands/published_file_account.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::board_comment {

using nlohmann::json;

namespace {

std::unexpected<std::string> comment_fail(std::string message) { return std::unexpected(std::move(message)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

board::Checked<std::string> validate_text(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return comment_fail("Board comment text must not be blank");
    if (utils::utf8_length(text) > 4000) return comment_fail("Board comment must contain at most 4000 characters");
    return std::string(text);
}

std::string comment_id(const std::optional<std::string>& tool_call_id) {
    if (!tool_call_id) return "agent-note-" + utils::Uuid::v4().to_string();
    return "agent-note-" + utils::blake3_hex(*tool_call_id).substr(0, 32);
}

std::vector<std::string> comment_ids(const board::BoardSnapshot& board, std::string_view card_id) {
    std::vector<std::string> ids;
    if (board.is_team()) {
        for (const auto& note : board.team().state.notes) {
            if (note.shot_id == card_id) ids.push_back(note.note_id);
        }
        return ids;
    }
    const json* card = board::personal_card(board.personal().document, card_id);
    if (card == nullptr || !card->is_object()) return ids;
    auto notes = card->find("notes");
    if (notes == card->end() || !notes->is_array()) return ids;
    for (const auto& note : *notes) {
        if (!note.is_object()) continue;
        auto id = note.find("id");
        if (id != note.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

json team_commit(std::uint64_t expected_revision, std::string_view card_id, std::string_view comment_id,
                 std::string_view text, const std::optional<std::string>& version_id) {
    json note{{"note_id", comment_id},
              {"shot_id", card_id},
              {"version_id", version_id ? json(*version_id) : json(nullptr)},
              {"task_id", nullptr},
              {"body", text},
              {"authored_by_agent", true}};
    json operation{{"kind", "note.create"},
                   {"operation_id", std::string(comment_id) + "-create"},
                   {"note", std::move(note)}};
    return json{{"commit_id", std::string(comment_id) + "-commit"},
                {"expected_revision", expected_revision},
                {"operations", json::array({std::move(operation)})}};
}

board::Checked<board::PersonalBoard> add_personal(board::PersonalBoard board, std::string_view card_id,
                                                  std::string_view comment_id, std::string_view text,
                                                  std::string_view author_id, std::string_view time) {
    json* card = nullptr;
    auto shots = board.document.find("shots");
    if (shots != board.document.end() && shots->is_array()) {
        for (auto& entry : *shots) {
            if (!entry.is_object()) continue;
            auto id = entry.find("id");
            if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == card_id) {
                card = &entry;
                break;
            }
        }
    }
    if (card == nullptr) return comment_fail("Board card does not exist");
    if (!card->contains("notes")) (*card)["notes"] = json::array();
    json& notes = (*card)["notes"];
    if (!notes.is_array()) return comment_fail("Board card comments are damaged");
    notes.push_back(json{{"id", comment_id},
                         {"text", text},
                         {"author_user_id", author_id},
                         {"authored_by_agent", true},
                         {"attachmentPublishedFileIds", json::array()},
                         {"mentionUserIds", json::array()},
                         {"reactions", json::array()},
                         {"createdAt", time}});
    (*card)["updatedAt"] = time;
    return board;
}

runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id) {
    auto args = board::parse_args<board::AddBoardCommentArgs>("add_board_comment", arguments);
    if (!args) co_return comment_fail(std::move(args.error()));
    auto text = validate_text(args->text);
    if (!text) co_return comment_fail(std::move(text.error()));
    auto resolving = board::active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return comment_fail(std::move(project.error()));
    auto loading = board::load(env, *project);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return comment_fail(std::move(loaded.error()));
    board::BoardSnapshot current = std::move(*loaded);
    if (auto active = board_trash::ensure_card_active(current, args->card_id); !active) {
        co_return comment_fail(std::move(active.error()));
    }
    if (args->version_id) {
        if (auto safe = board::safe_id(*args->version_id, "Version ID"); !safe) co_return comment_fail(safe.error());
        bool found = false;
        if (current.is_team()) {
            for (const auto& version : current.team().state.versions) {
                found = found || (version.version_id == *args->version_id && version.shot_id == args->card_id);
            }
        }
        if (!found) co_return comment_fail("Feedback version does not exist on this Board card");
    }
    const std::string id = comment_id(tool_call_id);
    const auto before = comment_ids(current, args->card_id);
    if (std::find(before.begin(), before.end(), id) == before.end()) {
        if (current.is_team()) {
            auto committing = project_production::commit_project_production_for(
                *env.app, env.session, *env.client, project->id,
                team_commit(current.revision(), args->card_id, id, *text, args->version_id), {});
            auto committed = co_await std::move(committing);
            if (!committed) co_return comment_fail(std::move(committed.error()));
            current = board::BoardSnapshot{std::move(committed->snapshot)};
        } else {
            auto author = published_files::current_identity_id();
            if (!author) co_return comment_fail(std::move(author.error()));
            const std::string at = board::now();
            auto changed = add_personal(current.personal(), args->card_id, id, *text, *author, at);
            if (!changed) co_return comment_fail(std::move(changed.error()));
            const std::uint64_t revision = current.revision();
            auto writing = board::put_personal(env, project->id, revision, std::move(changed->document));
            auto written = co_await std::move(writing);
            if (!written) co_return comment_fail(std::move(written.error()));
            current = board::BoardSnapshot{std::move(*written)};
        }
        board::emit_changed(env, project->id);
    }
    const auto ids = comment_ids(current, args->card_id);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) co_return comment_fail("The comment was not saved on the Board card");
    if (current.is_team()) {
        bool placed = false;
        for (const auto& note : current.team().state.notes) {
            placed = placed || (note.note_id == id && note.shot_id == args->card_id && note.version_id == args->version_id);
        }
        if (!placed) co_return comment_fail("The feedback was not saved on the requested version");
    }
    json reply{{"cardId", args->card_id},
               {"commentId", id},
               {"versionId", args->version_id ? json(*args->version_id) : json(nullptr)},
               {"commentsTotal", ids.size()}};
    co_return board::serialize(reply);
}

}  // namespace tavik::commands::agent_tools::board_comment

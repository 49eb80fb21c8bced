#include "commands/agent_tools/board_feedback.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "commands/project_production.hpp"
#include "commands/project_production_effect.hpp"
#include "commands/published_file_agent_read.hpp"
#include "production_tracking/project_production_entity_validation.hpp"
#include "utils/json/value.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::board_feedback_manage {

using nlohmann::json;

namespace {

std::unexpected<std::string> feedback_fail(std::string message) { return std::unexpected(std::move(message)); }

const production_contract::ProductionNote* card_note(const board::ProductionState& state, std::string_view card_id,
                                                     std::string_view comment_id) {
    for (const auto& note : state.notes) {
        if (note.note_id == comment_id && note.shot_id == card_id) return &note;
    }
    return nullptr;
}

template <class T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

bool is_visual(std::string_view content_type) {
    return content_type.starts_with("image/") || content_type.starts_with("video/");
}

}  // namespace

json text_chunk(std::string_view text, std::uint64_t offset) {
    const std::uint64_t total = utils::utf8_length(text);
    const std::uint64_t start = std::min(offset, total);
    const std::string_view rest = text.substr(utils::utf8_offset(text, static_cast<std::size_t>(start)));
    const std::uint64_t taken = std::min<std::uint64_t>(kFeedbackPageChars, total - start);
    const std::string_view page = rest.substr(0, utils::utf8_offset(rest, static_cast<std::size_t>(taken)));
    return json{{"text", std::string(page)},
                {"offset", start},
                {"textLength", total},
                {"nextOffset", start + taken < total ? json(start + taken) : json(nullptr)}};
}

board::Checked<std::uint64_t> positive(const std::optional<std::uint64_t>& value, std::string_view name) {
    if (!value || *value == 0) return feedback_fail(std::string(name) + " is required from read_board_card");
    return *value;
}

board::Checked<json> operation(const Args& args, const std::string& operation_id) {
    json op{{"operation_id", operation_id}, {"note_id", args.comment_id}};
    switch (args.action) {
        case Action::edit: {
            if (!args.text) return feedback_fail("text is required for edit");
            if (utils::utf8_length(*args.text) > production_tracking::kMaxNoteBodyChars) {
                return feedback_fail("Note body is too long");
            }
            auto body_revision = positive(args.expected_body_revision, "expectedBodyRevision");
            if (!body_revision) return std::unexpected(body_revision.error());
            op["kind"] = "note.update";
            op["body"] = *args.text;
            op["expected_body_revision"] = *body_revision;
            if (auto listed = production_tracking::add_note_metadata(op, args.attachment_published_file_ids,
                                                                     args.mention_user_ids);
                !listed) {
                return std::unexpected(listed.error());
            }
            return op;
        }
        case Action::remove: {
            auto body_revision = positive(args.expected_body_revision, "expectedBodyRevision");
            if (!body_revision) return std::unexpected(body_revision.error());
            auto status_revision = positive(args.expected_status_revision, "expectedStatusRevision");
            if (!status_revision) return std::unexpected(status_revision.error());
            op["kind"] = "note.delete";
            op["expected_body_revision"] = *body_revision;
            op["expected_status_revision"] = *status_revision;
            return op;
        }
        case Action::resolve: {
            auto status_revision = positive(args.expected_status_revision, "expectedStatusRevision");
            if (!status_revision) return std::unexpected(status_revision.error());
            op["kind"] = "note.resolve";
            op["expected_status_revision"] = *status_revision;
            return op;
        }
        case Action::react: {
            if (!args.emoji) return feedback_fail("emoji is required for react");
            if (auto valid = production_tracking::validate_note_emoji(*args.emoji); !valid) {
                return std::unexpected(valid.error());
            }
            if (!args.active) return feedback_fail("active is required for react");
            op["kind"] = "note.reaction.set";
            op["emoji"] = *args.emoji;
            op["active"] = *args.active;
            return op;
        }
    }
    return feedback_fail("unknown feedback action");
}

board::Checked<std::filesystem::path> private_download_folder(std::string_view name) {
    // Under the user's own runtime folder, never the shared temporary one,
    // where another user could create the folder first or plant links in it.
    auto base = utils::runtime_dir();
    if (!base) return feedback_fail(base.error().to_string());
    auto folder = utils::ensure_private_dir(*base / std::string(name));
    if (!folder) return feedback_fail(folder.error().to_string());
    return *folder;
}

runtime::Task<board::Checked<std::string>> read(board::BoardEnv env, std::string arguments) {
    auto args = board::parse_args<ReadArgs>("read_board_feedback", arguments);
    if (!args) co_return feedback_fail(std::move(args.error()));
    auto resolving = board::active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return feedback_fail(std::move(project.error()));
    auto loading = board::load(env, *project);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return feedback_fail(std::move(loaded.error()));
    if (board_trash::card_is_trashed(*loaded, args->card_id)) {
        co_return feedback_fail("Board card is in Trash; restore it before reading or updating it");
    }
    if (!loaded->is_team()) co_return feedback_fail("Feedback reads require a Team Project task card");
    const auto* note = card_note(loaded->team().state, args->card_id, args->comment_id);
    if (note == nullptr) co_return feedback_fail("Feedback does not belong to this task card");

    json reply = text_chunk(note->body, args->offset);
    reply["cardId"] = args->card_id;
    reply["commentId"] = args->comment_id;
    reply["versionId"] = optional_json(note->version_id);
    reply["revision"] = loaded->team().revision;
    reply["bodyRevision"] = optional_json(note->body_revision);
    reply["statusRevision"] = note->status_revision;
    reply["status"] = note->status == production_contract::NoteStatus::resolved ? "resolved" : "open";
    reply["attachmentPublishedFileIds"] = optional_json(note->attachment_published_file_ids);

    auto project_uuid = utils::Uuid::parse(project->id);
    if (!project_uuid) co_return feedback_fail("Invalid project ID");
    const std::vector<std::string> ids =
        note->attachment_published_file_ids ? *note->attachment_published_file_ids : std::vector<std::string>{};
    const std::uint64_t n = ids.size();
    const std::uint64_t start = std::min<std::uint64_t>(args->attachment_offset, n);
    const std::uint64_t end = std::min<std::uint64_t>(
        start > std::numeric_limits<std::uint64_t>::max() - kFeedbackAttachmentsPerRead
            ? std::numeric_limits<std::uint64_t>::max()
            : start + kFeedbackAttachmentsPerRead,
        n);
    json attachments = json::array();
    json frames = json::array();
    if (start < end) {
        auto folder = private_download_folder("tavik-agent-feedback-look");
        if (!folder) co_return feedback_fail(std::move(folder.error()));
        for (std::uint64_t i = start; i < end; ++i) {
            const std::string id = ids[static_cast<std::size_t>(i)];
            auto downloading = published_file_agent_read::download_published_file_for_agent(
                *env.app, env.session, env.client, *project_uuid, id, *folder);
            auto downloaded = co_await std::move(downloading);
            if (!downloaded) {
                attachments.push_back(json{{"id", id}, {"viewed", false}, {"error", downloaded.error()}});
                continue;
            }
            json entry{{"id", id},
                       {"name", downloaded->record.display_name},
                       {"contentType", downloaded->record.content_type},
                       {"viewed", false}};
            if (is_visual(downloaded->record.content_type)) {
                // Only the card is named, so the still takes the middle of a video.
                board::ReadBoardCardArgs still_args;
                still_args.card_id = args->card_id;
                auto picturing = board_media::still(env, downloaded->path, downloaded->record.display_name,
                                                    std::move(still_args));
                auto pictured = co_await std::move(picturing);
                if (pictured) {
                    entry["viewed"] = true;
                    frames.push_back(std::move(*pictured));
                } else {
                    entry["error"] = pictured.error();
                }
            } else {
                entry["kind"] = "nonvisual_attachment";
            }
            std::error_code ignored;
            std::filesystem::remove(downloaded->path, ignored);
            attachments.push_back(std::move(entry));
        }
    }
    reply["attachments"] = std::move(attachments);
    reply["nextAttachmentOffset"] = end < n ? json(end) : json(nullptr);
    if (!frames.empty()) reply["frames"] = std::move(frames);
    reply["mentionUserIds"] = optional_json(note->mention_user_ids);
    json reactions = json::array();
    if (note->reactions) {
        for (const auto& reaction : *note->reactions) {
            reactions.push_back(json{{"emoji", reaction.emoji}, {"count", reaction.user_ids.size()}});
        }
    }
    reply["reactions"] = std::move(reactions);
    co_return board::serialize(reply);
}

runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id) {
    namespace effect = project_production_effect;
    auto args = board::parse_args<Args>("manage_board_feedback", arguments);
    if (!args) co_return feedback_fail(std::move(args.error()));
    auto built = operation(*args, board::operation_id(tool_call_id, "feedback"));
    if (!built) co_return feedback_fail(std::move(built.error()));
    auto resolving = board::active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return feedback_fail(std::move(project.error()));
    auto loading = board::load(env, *project);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return feedback_fail(std::move(loaded.error()));
    if (auto active = board_trash::ensure_card_active(*loaded, args->card_id); !active) {
        co_return feedback_fail(active.error());
    }
    if (!loaded->is_team()) co_return feedback_fail("Feedback actions require a Team Project task card");
    const auto* note = card_note(loaded->team().state, args->card_id, args->comment_id);
    if (note == nullptr) co_return feedback_fail("Feedback does not belong to this task card");
    const json version_id = optional_json(note->version_id);
    auto identity = project_production::current_identity_id();
    if (!identity) co_return feedback_fail(std::move(identity.error()));

    json body{{"commit_id", board::operation_id(tool_call_id, "feedback-commit")},
              {"expected_revision", args->expected_revision},
              {"operations", json::array({*built})}};
    auto committing = project_production::commit_production(*env.app, env.session, *env.client, project->id,
                                                             std::move(body), false);
    auto result = co_await std::move(committing);
    if (!result) co_return feedback_fail(std::move(result.error()));
    const auto& stored_notes = result->snapshot.state.notes;
    board::Checked<> persisted;
    switch (args->action) {
        case Action::react: {
            if (auto same = project_production::require_same_identity(*identity); !same) {
                co_return feedback_fail(same.error());
            }
            const production_contract::ProductionNote* stored = nullptr;
            for (const auto& candidate : stored_notes) {
                if (candidate.note_id == args->comment_id) {
                    stored = &candidate;
                    break;
                }
            }
            if (stored == nullptr || !stored->reactions) co_return feedback_fail("Feedback reactions were not returned");
            bool present = false;
            for (const auto& reaction : *stored->reactions) {
                present = present || (reaction.emoji == *args->emoji &&
                                      std::find(reaction.user_ids.begin(), reaction.user_ids.end(), *identity) !=
                                          reaction.user_ids.end());
            }
            if (present != *args->active) persisted = feedback_fail("Feedback reaction was not persisted");
            break;
        }
        case Action::resolve:
            persisted = effect::require_advanced_status(*result, "notes", "note_id", args->comment_id, "status",
                                                        "resolved", "status_revision",
                                                        *args->expected_status_revision);
            break;
        case Action::remove:
            for (const auto& candidate : stored_notes) {
                if (candidate.note_id == args->comment_id) persisted = feedback_fail("Feedback deletion was not persisted");
            }
            break;
        case Action::edit: {
            persisted = effect::require_advanced_status(*result, "notes", "note_id", args->comment_id, "body",
                                                        *args->text, "body_revision", *args->expected_body_revision);
            if (!persisted) break;
            json lists = json::object();
            if (auto listed = production_tracking::add_note_metadata(lists, args->attachment_published_file_ids,
                                                                     args->mention_user_ids);
                !listed) {
                co_return feedback_fail(listed.error());
            }
            persisted = effect::require_entity_fields(*result, "notes", "note_id", args->comment_id, lists);
            break;
        }
    }
    if (!persisted) co_return feedback_fail(std::move(persisted.error()));
    board::emit_changed(env, project->id);
    json reply{{"cardId", args->card_id},
               {"commentId", args->comment_id},
               {"versionId", version_id},
               {"revision", result->snapshot.revision},
               {"applied", true}};
    co_return board::serialize(reply);
}

}  // namespace tavik::commands::agent_tools::board_feedback_manage

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board_feedback_manage::ReadArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board_feedback_manage::Args);

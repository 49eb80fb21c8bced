#include "commands/project_production_entities.hpp"

#include <memory>
#include <utility>

#include "commands/project_production.hpp"
#include "commands/project_production_effect.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"
#include "tavik-production-contract/validation.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_production_entities {

namespace {

namespace production = project_production;
namespace effect = project_production_effect;
namespace tracking = production_tracking;
using production::ProductionCommitResult;
using production_tracking::ProductionCommitKeys;
using production_contract::validation::safe_id;
using Client = std::shared_ptr<server::TavikServerClient>;
using Session = std::shared_ptr<state::ProjectSession>;
using Result_ = runtime::Task<Checked<ProductionCommitResult>>;

Checked<> entity_ids(const ProductionCommitKeys& keys, const std::string* entity_id, std::string_view label) {
    if (auto ids = tracking::validate_mutation_ids(keys.commit_id, keys.operation_id); !ids) return ids;
    if (entity_id) return safe_id(*entity_id, label);
    return {};
}

nlohmann::json entity_op(std::string_view kind, const ProductionCommitKeys& keys) {
    return nlohmann::json{{"kind", std::string(kind)}, {"operation_id", keys.operation_id}};
}

nlohmann::json entity_commit(const ProductionCommitKeys& keys, nlohmann::json operation) {
    return production::commit_body(keys.commit_id, keys.expected_revision, std::move(operation));
}

// Runs the commit of `body`, then `check` on an answer the server made.
template <class Check>
Result_ entity_commit_run(platform::AppHandle* app, Session session, Client client, std::string project,
                          Checked<nlohmann::json> body, bool review, Check check) {
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto result = co_await production::commit_production(*app, std::move(session), *client, std::move(project),
                                                         std::move(*body), review);
    if (!result) co_return result;
    if (auto checked = check(*result); !checked) co_return std::unexpected(std::move(checked.error()));
    co_return result;
}

Checked<> entity_fields_of(const ProductionCommitResult& result, std::string_view collection,
                           std::string_view id_member, std::string_view id, const nlohmann::json& expected) {
    return effect::require_entity_fields(result, collection, id_member, id, expected);
}

Result_ project_production_task_create(platform::AppHandle* app, Session state, Client client,
                                       CreateTaskRequest request) {
    Checked<nlohmann::json> body = task_create_body(request);
    nlohmann::json expected = body ? (*body)["operations"][0]["task"] : nlohmann::json();
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(app, std::move(state), std::move(client), std::move(project),
                                         std::move(body), false, [&](const ProductionCommitResult& result) {
                                             return entity_fields_of(result, "tasks", "task_id", request.task.task_id,
                                                                     expected);
                                         });
}

Result_ project_production_task_update(platform::AppHandle* app, Session state, Client client,
                                       UpdateTaskRequest request) {
    Checked<nlohmann::json> body = task_update_body(request);
    nlohmann::json expected = body ? (*body)["operations"][0]["patch"] : nlohmann::json();
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(app, std::move(state), std::move(client), std::move(project),
                                         std::move(body), false, [&](const ProductionCommitResult& result) {
                                             return entity_fields_of(result, "tasks", "task_id", request.task_id,
                                                                     expected);
                                         });
}

Result_ project_production_version_create(platform::AppHandle* app, Session state, Client client,
                                          CreateVersionRequest request) {
    Checked<nlohmann::json> body = version_create_body(request);
    nlohmann::json expected = body ? (*body)["operations"][0]["version"] : nlohmann::json();
    if (expected.is_object()) expected["review_status"] = "pending";
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(app, std::move(state), std::move(client), std::move(project),
                                         std::move(body), false, [&](const ProductionCommitResult& result) {
                                             return entity_fields_of(result, "versions", "version_id",
                                                                     request.version.version_id, expected);
                                         });
}

Result_ project_production_version_update(platform::AppHandle* app, Session state, Client client,
                                          ChangeVersionRequest request) {
    Checked<nlohmann::json> body = version_update_body(request);
    nlohmann::json expected = nlohmann::json::object();
    if (body) expected["title"] = (*body)["operations"][0]["title"];
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(app, std::move(state), std::move(client), std::move(project),
                                         std::move(body), false, [&](const ProductionCommitResult& result) {
                                             return entity_fields_of(result, "versions", "version_id",
                                                                     request.version_id, expected);
                                         });
}

Result_ project_production_version_delete(platform::AppHandle* app, Session state, Client client,
                                          ChangeVersionRequest request) {
    Checked<nlohmann::json> body = version_delete_body(request);
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(app, std::move(state), std::move(client), std::move(project),
                                         std::move(body), false,
                                         [](const ProductionCommitResult&) { return Checked<>(); });
}

Result_ project_production_version_review(platform::AppHandle* app, Session state, Client client,
                                          ReviewVersionRequest request) {
    Checked<nlohmann::json> body = version_review_body(request);
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(
        app, std::move(state), std::move(client), std::move(project), std::move(body), true,
        [&](const ProductionCommitResult& result) {
            return effect::require_advanced_status(result, "versions", "version_id", request.version_id,
                                                   "review_status", request.review_status, "review_status_revision",
                                                   request.expected_review_status_revision);
        });
}

Result_ project_production_note_create(platform::AppHandle* app, Session state, Client client,
                                       CreateNoteRequest request) {
    Checked<nlohmann::json> body = note_create_body(request);
    nlohmann::json expected = body ? (*body)["operations"][0]["note"] : nlohmann::json();
    if (expected.is_object()) expected["status"] = "open";
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(app, std::move(state), std::move(client), std::move(project),
                                         std::move(body), false, [&](const ProductionCommitResult& result) {
                                             return entity_fields_of(result, "notes", "note_id", request.note.note_id,
                                                                     expected);
                                         });
}

Result_ project_production_note_update(platform::AppHandle* app, Session state, Client client,
                                       UpdateNoteRequest request) {
    Checked<nlohmann::json> body = note_update_body(request);
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(
        app, std::move(state), std::move(client), std::move(project), std::move(body), false,
        [&](const ProductionCommitResult& result) {
            return effect::require_advanced_status(result, "notes", "note_id", request.note_id, "body", request.body,
                                                   "body_revision", request.expected_body_revision);
        });
}

Result_ project_production_note_delete(platform::AppHandle* app, Session state, Client client,
                                       DeleteNoteRequest request) {
    Checked<nlohmann::json> body = note_delete_body(request);
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(
        app, std::move(state), std::move(client), std::move(project), std::move(body), false,
        [&](const ProductionCommitResult& result) -> Checked<> {
            if (result.pending_on_device) return {};
            for (const auto& note : result.snapshot.state.notes) {
                if (note.note_id == request.note_id) {
                    return std::unexpected(std::string("Production mutation did not delete the requested Note"));
                }
            }
            return {};
        });
}

Result_ project_production_note_resolve(platform::AppHandle* app, Session state, Client client,
                                        ResolveNoteRequest request) {
    Checked<nlohmann::json> body = note_resolve_body(request);
    std::string project = request.expected_project_id;
    co_return co_await entity_commit_run(
        app, std::move(state), std::move(client), std::move(project), std::move(body), false,
        [&](const ProductionCommitResult& result) {
            return effect::require_advanced_status(result, "notes", "note_id", request.note_id, "status", "resolved",
                                                   "status_revision", request.expected_status_revision);
        });
}

Result_ project_production_note_reaction_set(platform::AppHandle* app, Session state, Client client,
                                             SetNoteReactionRequest request) {
    Checked<nlohmann::json> body = note_reaction_body(request);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto identity = production::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    std::string project = request.expected_project_id;
    auto result = co_await production::commit_production(*app, std::move(state), *client, std::move(project),
                                                         std::move(*body), false);
    if (!result) co_return result;
    if (auto same = production::require_same_identity(*identity); !same) {
        co_return std::unexpected(std::move(same.error()));
    }
    if (result->pending_on_device) co_return result;
    auto board = json::to_value(result->snapshot.state);
    if (!board) co_return std::unexpected(board.error().to_string());
    auto reacted = note_reacted(*board, request.note_id, request.emoji, *identity);
    if (!reacted) co_return std::unexpected(std::move(reacted.error()));
    if (*reacted != request.active) {
        co_return std::unexpected(std::string("Production mutation did not apply the requested Note reaction"));
    }
    co_return result;
}

}  // namespace

Checked<nlohmann::json> task_create_body(const CreateTaskRequest& request) {
    if (auto ids = entity_ids(request, nullptr, ""); !ids) return std::unexpected(std::move(ids.error()));
    auto task = tracking::task_value(request.task);
    if (!task) return std::unexpected(std::move(task.error()));
    nlohmann::json operation = entity_op("task.create", request);
    operation["task"] = std::move(*task);
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> task_update_body(const UpdateTaskRequest& request) {
    if (auto ids = entity_ids(request, &request.task_id, "Task ID"); !ids) return std::unexpected(std::move(ids.error()));
    auto patch = tracking::normalize_task_patch(request.patch, request.expected_field_revisions);
    if (!patch) return std::unexpected(std::move(patch.error()));
    nlohmann::json operation = entity_op("task.update", request);
    operation["task_id"] = request.task_id;
    operation["patch"] = std::move(patch->first);
    operation["expected_field_revisions"] = std::move(patch->second);
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> version_create_body(const CreateVersionRequest& request) {
    if (auto ids = entity_ids(request, nullptr, ""); !ids) return std::unexpected(std::move(ids.error()));
    auto version = tracking::version_value(request.version);
    if (!version) return std::unexpected(std::move(version.error()));
    nlohmann::json operation = entity_op("version.create", request);
    operation["version"] = std::move(*version);
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> version_update_body(const ChangeVersionRequest& request) {
    if (auto ids = entity_ids(request, &request.version_id, "Version ID"); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    const std::string_view title = request.title ? utils::trim_unicode_space(*request.title) : std::string_view();
    const std::size_t chars = production_contract::validation::char_count(title);
    if (!request.title || chars == 0 || chars > 256) {
        return std::unexpected(std::string("Version title must contain 1–256 characters"));
    }
    if (!request.expected_metadata_revision || *request.expected_metadata_revision == 0) {
        return std::unexpected(std::string("Version metadata revision is required"));
    }
    nlohmann::json operation = entity_op("version.update", request);
    operation["version_id"] = request.version_id;
    operation["title"] = std::string(title);
    operation["expected_metadata_revision"] = *request.expected_metadata_revision;
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> version_delete_body(const ChangeVersionRequest& request) {
    if (auto ids = entity_ids(request, &request.version_id, "Version ID"); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    nlohmann::json operation = entity_op("version.delete", request);
    operation["version_id"] = request.version_id;
    operation["expected_document_revision"] = request.expected_revision;
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> version_review_body(const ReviewVersionRequest& request) {
    if (auto ids = entity_ids(request, &request.version_id, "Version ID"); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    if (request.expected_review_status_revision == 0) {
        return std::unexpected(std::string("Version review revision precondition must be positive"));
    }
    auto decision = tracking::review_value(request.review_status);
    if (!decision) return std::unexpected(std::move(decision.error()));
    nlohmann::json operation = entity_op("version.review", request);
    operation["version_id"] = request.version_id;
    operation["review_status"] = std::move(*decision);
    operation["expected_review_status_revision"] = request.expected_review_status_revision;
    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = request.commit_id;
    body["expected_revision"] = request.expected_revision;
    body["operation"] = std::move(operation);
    return body;
}

Checked<nlohmann::json> note_create_body(const CreateNoteRequest& request) {
    if (auto ids = entity_ids(request, nullptr, ""); !ids) return std::unexpected(std::move(ids.error()));
    auto note = tracking::note_value(request.note);
    if (!note) return std::unexpected(std::move(note.error()));
    nlohmann::json operation = entity_op("note.create", request);
    operation["note"] = std::move(*note);
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> note_update_body(const UpdateNoteRequest& request) {
    if (auto ids = entity_ids(request, &request.note_id, "Note ID"); !ids) return std::unexpected(std::move(ids.error()));
    if (production_contract::validation::char_count(request.body) > tracking::kMaxNoteBodyChars) {
        return std::unexpected(std::string("Note body is too long"));
    }
    if (auto revision = tracking::validate_note_body_revision(request.expected_body_revision); !revision) {
        return std::unexpected(std::move(revision.error()));
    }
    nlohmann::json operation = entity_op("note.update", request);
    operation["note_id"] = request.note_id;
    operation["body"] = request.body;
    operation["expected_body_revision"] = request.expected_body_revision;
    if (auto added = tracking::add_note_metadata(operation, request.attachment_published_file_ids, request.mention_user_ids);
        !added) {
        return std::unexpected(std::move(added.error()));
    }
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> note_delete_body(const DeleteNoteRequest& request) {
    if (auto ids = entity_ids(request, &request.note_id, "Note ID"); !ids) return std::unexpected(std::move(ids.error()));
    if (auto revision = tracking::validate_note_body_revision(request.expected_body_revision); !revision) {
        return std::unexpected(std::move(revision.error()));
    }
    if (request.expected_status_revision == 0) {
        return std::unexpected(std::string("Note status revision precondition must be positive"));
    }
    nlohmann::json operation = entity_op("note.delete", request);
    operation["note_id"] = request.note_id;
    operation["expected_body_revision"] = request.expected_body_revision;
    operation["expected_status_revision"] = request.expected_status_revision;
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> note_resolve_body(const ResolveNoteRequest& request) {
    if (auto ids = entity_ids(request, &request.note_id, "Note ID"); !ids) return std::unexpected(std::move(ids.error()));
    if (request.expected_status_revision == 0) {
        return std::unexpected(std::string("Note status revision precondition must be positive"));
    }
    nlohmann::json operation = entity_op("note.resolve", request);
    operation["note_id"] = request.note_id;
    operation["expected_status_revision"] = request.expected_status_revision;
    return entity_commit(request, std::move(operation));
}

Checked<nlohmann::json> note_reaction_body(const SetNoteReactionRequest& request) {
    if (auto ids = entity_ids(request, &request.note_id, "Note ID"); !ids) return std::unexpected(std::move(ids.error()));
    if (auto emoji = tracking::validate_note_emoji(request.emoji); !emoji) return std::unexpected(std::move(emoji.error()));
    nlohmann::json operation = entity_op("note.reaction.set", request);
    operation["note_id"] = request.note_id;
    operation["emoji"] = request.emoji;
    operation["active"] = request.active;
    return entity_commit(request, std::move(operation));
}

Checked<bool> note_reacted(const nlohmann::json& state, std::string_view note_id, std::string_view emoji,
                           std::string_view user_id) {
    const std::string omitted = "Production mutation omitted requested Note reactions";
    auto notes = state.find("notes");
    if (notes == state.end() || !notes->is_array()) return std::unexpected(omitted);
    for (const auto& note : *notes) {
        auto id = note.find("note_id");
        if (id == note.end() || !id->is_string() || id->get_ref<const std::string&>() != note_id) continue;
        auto reactions = note.find("reactions");
        if (reactions == note.end() || !reactions->is_array()) return std::unexpected(omitted);
        for (const auto& reaction : *reactions) {
            auto named = reaction.find("emoji");
            auto users = reaction.find("user_ids");
            if (named == reaction.end() || !named->is_string() || named->get_ref<const std::string&>() != emoji ||
                users == reaction.end() || !users->is_array()) {
                continue;
            }
            for (const auto& user : *users) {
                if (user.is_string() && user.get_ref<const std::string&>() == user_id) return true;
            }
        }
        return false;
    }
    return std::unexpected(omitted);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    const auto bind_entity = [&dispatcher]<class Request>(std::string_view name, Result_ (*body)(platform::AppHandle*, Session, Client, Request)) {
        return ipc::bind_command(dispatcher, name, body, arg::app("app"), arg::session("state"),
                                 arg::state<server::TavikServerClient>("client"), arg::json<Request>("request"));
    };
    for (auto bound : {bind_entity("project_production_task_create", &project_production_task_create),
                       bind_entity("project_production_task_update", &project_production_task_update),
                       bind_entity("project_production_version_create", &project_production_version_create),
                       bind_entity("project_production_version_update", &project_production_version_update),
                       bind_entity("project_production_version_delete", &project_production_version_delete),
                       bind_entity("project_production_version_review", &project_production_version_review),
                       bind_entity("project_production_note_create", &project_production_note_create),
                       bind_entity("project_production_note_update", &project_production_note_update),
                       bind_entity("project_production_note_delete", &project_production_note_delete),
                       bind_entity("project_production_note_resolve", &project_production_note_resolve),
                       bind_entity("project_production_note_reaction_set", &project_production_note_reaction_set)}) {
        if (!bound) return bound;
    }
    return {};
}

}  // namespace tavik::commands::project_production_entities

#include "commands/project_production_shots.hpp"

#include <utility>

#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"
#include "tavik-production-contract/validation.hpp"

namespace tavik::commands::project_production {

namespace {

namespace tracking = production_tracking;
using production_contract::validation::safe_id;

nlohmann::json shot_commit_body(std::string_view commit_id, std::uint64_t expected_revision,
                                nlohmann::json operations) {
    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = std::string(commit_id);
    body["expected_revision"] = expected_revision;
    body["operations"] = std::move(operations);
    return body;
}

runtime::Task<Checked<ProductionCommitResult>> run_shot_commit(platform::AppHandle* app, Session session,
                                                               const server::TavikServerClient& client,
                                                               std::string expected_project_id,
                                                               Checked<ShotCommit> commit) {
    if (!commit) co_return std::unexpected(std::move(commit.error()));
    co_return co_await commit_project_production_for(*app, std::move(session), client,
                                                     std::move(expected_project_id), std::move(commit->body),
                                                     std::move(commit->effects));
}

runtime::Task<Checked<ProductionDocumentSnapshot>> project_production_get(platform::AppHandle* app, Session state,
                                                                          std::shared_ptr<server::TavikServerClient> client,
                                                                          std::string expected_project_id) {
    co_return co_await get_project_production_for(*app, std::move(state), *client, std::move(expected_project_id));
}

runtime::Task<Checked<bool>> project_production_shot_waiting_command(platform::AppHandle* app, Session state,
                                                                     std::shared_ptr<server::TavikServerClient> client,
                                                                     std::string expected_project_id,
                                                                     std::string shot_id) {
    co_return co_await project_production_shot_waiting(*app, std::move(state), *client,
                                                       std::move(expected_project_id), std::move(shot_id));
}

runtime::Task<Checked<ProductionCommitResult>> project_production_shot_create(platform::AppHandle* app,
                                                                              Session state,
                                                                              std::shared_ptr<server::TavikServerClient> client,
                                                                              CreateProductionShotRequest request) {
    std::string project = request.expected_project_id;
    Checked<ShotCommit> commit = shot_create_commit(std::move(request));
    co_return co_await run_shot_commit(app, std::move(state), *client, std::move(project),
                                       std::move(commit));
}

runtime::Task<Checked<ProductionCommitResult>> project_production_shot_update(platform::AppHandle* app,
                                                                              Session state,
                                                                              std::shared_ptr<server::TavikServerClient> client,
                                                                              UpdateProductionShotRequest request) {
    std::string project = request.expected_project_id;
    Checked<ShotCommit> commit = shot_update_commit(std::move(request));
    co_return co_await run_shot_commit(app, std::move(state), *client, std::move(project),
                                       std::move(commit));
}

runtime::Task<Checked<ProductionCommitResult>> project_production_shot_purge(platform::AppHandle* app,
                                                                             Session state,
                                                                             std::shared_ptr<server::TavikServerClient> client,
                                                                             PurgeProductionShotRequest request) {
    std::string project = request.expected_project_id;
    Checked<ShotCommit> commit = shot_purge_commit(request);
    auto result = co_await run_shot_commit(app, std::move(state), *client, std::move(project),
                                           std::move(commit));
    if (!result) co_return result;
    if (auto purged = require_shot_purged(*result, request.shot_id); !purged) {
        co_return std::unexpected(std::move(purged.error()));
    }
    co_return result;
}

runtime::Task<Checked<ProductionCommitResult>> project_production_shots_bulk_update(
    platform::AppHandle* app, Session state, std::shared_ptr<server::TavikServerClient> client,
    BulkUpdateProductionShotsRequest request) {
    std::string project = request.expected_project_id;
    Checked<ShotCommit> commit = shots_bulk_update_commit(std::move(request));
    co_return co_await run_shot_commit(app, std::move(state), *client, std::move(project),
                                       std::move(commit));
}

runtime::Task<Checked<ProductionCommitResult>> project_production_vocabulary_update(
    platform::AppHandle* app, Session state, std::shared_ptr<server::TavikServerClient> client,
    UpdateProductionVocabularyRequest request) {
    std::string project = request.expected_project_id;
    Checked<ShotCommit> commit = vocabulary_update_commit(std::move(request));
    co_return co_await run_shot_commit(app, std::move(state), *client, std::move(project),
                                       std::move(commit));
}

}  // namespace

Checked<ShotCommit> shot_create_commit(CreateProductionShotRequest request) {
    if (auto ids = tracking::validate_mutation_ids(request.commit_id, request.operation_id); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    const std::string requested_id = request.shot.shot_id;
    auto shot = tracking::create_shot_value(std::move(request.shot));
    if (!shot) return std::unexpected(std::move(shot.error()));
    const nlohmann::json* shot_id = shot->is_object() ? &(*shot)["shot_id"] : nullptr;
    std::string effect_id = shot_id && shot_id->is_string() ? shot_id->get<std::string>() : requested_id;
    nlohmann::json operation{{"kind", "shot.create"}, {"operation_id", request.operation_id}, {"shot", *shot}};
    return ShotCommit{commit_body(request.commit_id, request.expected_revision, std::move(operation)),
                      {ShotEffect{std::move(effect_id), std::nullopt}}};
}

Checked<ShotCommit> shot_update_commit(UpdateProductionShotRequest request) {
    if (auto ids = tracking::validate_mutation_ids(request.commit_id, request.operation_id); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    if (auto id = safe_id(request.shot_id, "Shot ID"); !id) return std::unexpected(std::move(id.error()));
    auto patch = tracking::normalize_patch(std::move(request.patch), std::move(request.expected_field_revisions));
    if (!patch) return std::unexpected(std::move(patch.error()));
    nlohmann::json operation{{"kind", "shot.update"},
                             {"operation_id", request.operation_id},
                             {"shot_id", request.shot_id},
                             {"patch", patch->first},
                             {"expected_field_revisions", std::move(patch->second)}};
    return ShotCommit{commit_body(request.commit_id, request.expected_revision, std::move(operation)),
                      {ShotEffect{request.shot_id, std::move(patch->first)}}};
}

Checked<ShotCommit> shot_purge_commit(const PurgeProductionShotRequest& request) {
    if (auto ids = tracking::validate_mutation_ids(request.commit_id, request.operation_id); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    if (auto id = safe_id(request.shot_id, "Shot ID"); !id) return std::unexpected(std::move(id.error()));
    if (request.expected_trashed_at_revision == 0) {
        return std::unexpected(std::string("expected trash revision must be positive"));
    }
    nlohmann::json operation{{"kind", "shot.purge"},
                             {"operation_id", request.operation_id},
                             {"shot_id", request.shot_id},
                             {"expected_trashed_at_revision", request.expected_trashed_at_revision}};
    return ShotCommit{commit_body(request.commit_id, request.expected_revision, std::move(operation)), {}};
}

Checked<ShotCommit> shots_bulk_update_commit(BulkUpdateProductionShotsRequest request) {
    if (auto id = safe_id(request.commit_id, "commit ID"); !id) return std::unexpected(std::move(id.error()));
    auto operations = tracking::normalize_bulk_updates(std::move(request.updates));
    if (!operations) return std::unexpected(std::move(operations.error()));
    std::vector<ShotEffect> effects;
    effects.reserve(operations->size());
    for (const nlohmann::json& operation : *operations) {
        auto shot_id = operation.find("shot_id");
        if (shot_id == operation.end() || !shot_id->is_string()) {
            return std::unexpected(std::string("normalized bulk Shot ID is invalid"));
        }
        auto patch = operation.find("patch");
        effects.emplace_back(shot_id->get<std::string>(),
                             patch == operation.end() ? std::optional<nlohmann::json>() : *patch);
    }
    nlohmann::json list(nlohmann::json::value_t::array);
    for (auto& operation : *operations) list.push_back(std::move(operation));
    return ShotCommit{shot_commit_body(request.commit_id, request.expected_revision, std::move(list)),
                      std::move(effects)};
}

Checked<ShotCommit> vocabulary_update_commit(UpdateProductionVocabularyRequest request) {
    const std::string commit_id = request.commit_id;
    const std::uint64_t expected_revision = request.expected_revision;
    auto operation = tracking::vocabulary_update_operation(std::move(request));
    if (!operation) return std::unexpected(std::move(operation.error()));
    return ShotCommit{commit_body(commit_id, expected_revision, std::move(*operation)), {}};
}

Checked<> require_shot_purged(const ProductionCommitResult& result, std::string_view shot_id) {
    if (result.pending_on_device) return {};
    for (const auto& shot : result.snapshot.state.shots) {
        if (shot.shot_id == shot_id) {
            return std::unexpected(std::string("Production purge response still contains the requested Shot"));
        }
    }
    return {};
}

Result<void> register_shot_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto bound = ipc::bind_command(dispatcher, "project_production_get", &project_production_get, arg::app("app"),
                                       arg::session("state"), arg::state<server::TavikServerClient>("client"),
                                       arg::json<std::string>("expectedProjectId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_production_shot_waiting",
                                       &project_production_shot_waiting_command, arg::app("app"),
                                       arg::session("state"), arg::state<server::TavikServerClient>("client"),
                                       arg::json<std::string>("expectedProjectId"), arg::json<std::string>("shotId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_production_shot_create", &project_production_shot_create,
                                       arg::app("app"), arg::session("state"),
                                       arg::state<server::TavikServerClient>("client"),
                                       arg::json<CreateProductionShotRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_production_shot_update", &project_production_shot_update,
                                       arg::app("app"), arg::session("state"),
                                       arg::state<server::TavikServerClient>("client"),
                                       arg::json<UpdateProductionShotRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_production_shot_purge", &project_production_shot_purge,
                                       arg::app("app"), arg::session("state"),
                                       arg::state<server::TavikServerClient>("client"),
                                       arg::json<PurgeProductionShotRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_production_shots_bulk_update",
                                       &project_production_shots_bulk_update, arg::app("app"), arg::session("state"),
                                       arg::state<server::TavikServerClient>("client"),
                                       arg::json<BulkUpdateProductionShotsRequest>("request"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "project_production_vocabulary_update",
                             &project_production_vocabulary_update, arg::app("app"), arg::session("state"),
                             arg::state<server::TavikServerClient>("client"),
                             arg::json<UpdateProductionVocabularyRequest>("request"));
}

}  // namespace tavik::commands::project_production

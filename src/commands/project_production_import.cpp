#include "commands/project_production_import.hpp"

#include <memory>
#include <utility>

#include "commands/project_production.hpp"
#include "commands/project_production_offline.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "server/project_production.hpp"
#include "state/project_sessions.hpp"
#include "tavik-production-contract/validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_import {

namespace {

namespace production = project_production;
namespace tracking = production_tracking;
using production::ProductionCommitResult;
using production_contract::validation::safe_id;

// Absent, or exactly "reviewed"; the contract form is null or "reviewed".
Checked<nlohmann::json> import_resolution(const std::optional<std::string>& resolution) {
    if (!resolution) return nlohmann::json();
    if (*resolution != "reviewed") {
        return std::unexpected(std::string("ambiguity resolution must be explicitly reviewed"));
    }
    return nlohmann::json("reviewed");
}

Checked<nlohmann::json> import_create_value(const ImportCreateRow& row) {
    auto resolution = import_resolution(row.ambiguity_resolution);
    if (!resolution) return std::unexpected(std::move(resolution.error()));
    auto shot = tracking::create_shot_value(row.shot);
    if (!shot) return std::unexpected(std::move(shot.error()));
    return nlohmann::json{{"action", "create"},
                          {"ambiguity_resolution", std::move(*resolution)},
                          {"shot", std::move(*shot)},
                          {"source_row_index", row.source_row_index}};
}

Checked<nlohmann::json> import_update_value(const ImportUpdateRow& row) {
    if (auto id = safe_id(row.shot_id, "Shot ID"); !id) return std::unexpected(std::move(id.error()));
    auto patch = tracking::normalize_patch(row.patch, row.expected_field_revisions);
    if (!patch) return std::unexpected(std::move(patch.error()));
    auto resolution = import_resolution(row.ambiguity_resolution);
    if (!resolution) return std::unexpected(std::move(resolution.error()));
    return nlohmann::json{{"action", "update"},
                          {"ambiguity_resolution", std::move(*resolution)},
                          {"expected_field_revisions", std::move(patch->second)},
                          {"patch", std::move(patch->first)},
                          {"shot_id", row.shot_id},
                          {"source_row_index", row.source_row_index}};
}

Checked<nlohmann::json> import_skip_value(const ImportSkipRow& row) {
    auto resolution = import_resolution(row.ambiguity_resolution);
    if (!resolution) return std::unexpected(std::move(resolution.error()));
    const bool reviewed = row.ambiguity_resolution.has_value();
    const bool recorded = (row.reason == "unchanged" && !reviewed) || (row.reason == "reviewed_no_change" && reviewed);
    if (!recorded) return std::unexpected(std::string("Import skip must record its reviewed resolution"));
    return nlohmann::json{{"action", "skip"},
                          {"ambiguity_resolution", std::move(*resolution)},
                          {"reason", row.reason},
                          {"source_row_index", row.source_row_index}};
}

runtime::Task<Checked<ProductionCommitResult>> project_production_import_apply(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, ApplyProductionImportRequest request) {
    // The whole body is made before anything about the project is looked at.
    auto body = import_body(request);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto guarding = production::production_guards(*app, session, request.expected_project_id);
    auto guarded = co_await std::move(guarding);
    if (!guarded) co_return std::unexpected(std::move(guarded.error()));

    // Imports go only to the server: a failure here is the command's, and
    // nothing is kept on the device for a later replay.
    const nlohmann::json posted = *body;
    auto call = server::project_production::import_apply(*client, request.expected_project_id, std::move(*body));
    auto answer = co_await std::move(call);
    if (!answer) co_return std::unexpected(answer.error().to_string());

    auto checking = production::production_same_context(session, guarded->identity, guarded->project_id);
    auto same = co_await std::move(checking);
    if (!same) co_return std::unexpected(std::move(same.error()));

    auto result = json::from_value<ProductionCommitResult>(*answer);
    if (!result) co_return std::unexpected("invalid Production import response: " + result.error().to_string());
    if (auto valid = result->validate(request.expected_project_id); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    // Edits waiting on the device were made before the import went up: they
    // follow its rows and show over the imported board.
    auto finding = project_production_offline::DeviceBoard::of(guarded->repository, guarded->project_id, *client);
    std::optional<project_production_offline::DeviceBoard> device = co_await std::move(finding);
    if (device) co_return device->imported(posted, std::move(*result));
    co_return std::move(*result);
}

}  // namespace

Checked<nlohmann::json> import_row_value(const ImportRowAction& row) {
    return std::visit(
        [](const auto& kind) -> Checked<nlohmann::json> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ImportCreateRow>) {
                return import_create_value(kind);
            } else if constexpr (std::is_same_v<Kind, ImportUpdateRow>) {
                return import_update_value(kind);
            } else {
                return import_skip_value(kind);
            }
        },
        row);
}

Checked<nlohmann::json> import_body(const ApplyProductionImportRequest& request) {
    if (auto id = safe_id(request.receipt, "proposal receipt"); !id) return std::unexpected(std::move(id.error()));
    if (auto id = safe_id(request.commit_id, "commit ID"); !id) return std::unexpected(std::move(id.error()));
    if (auto id = safe_id(request.operation_id, "operation ID"); !id) return std::unexpected(std::move(id.error()));
    if (request.rows.empty() || request.rows.size() > kMaxImportRows) {
        return std::unexpected(std::string("Import Apply requires 1-1000 explicitly reviewed rows"));
    }
    nlohmann::json rows(nlohmann::json::value_t::array);
    for (const auto& row : request.rows) {
        auto value = import_row_value(row);
        if (!value) return std::unexpected(std::move(value.error()));
        rows.push_back(std::move(*value));
    }
    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = request.commit_id;
    body["expected_revision"] = request.expected_revision;
    body["operation_id"] = request.operation_id;
    body["receipt"] = request.receipt;
    body["rows"] = std::move(rows);
    return body;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    return ipc::bind_command(dispatcher, "project_production_import_apply", &project_production_import_apply,
                             arg::app("app"), arg::session("state"), arg::state<server::TavikServerClient>("client"),
                             arg::json<ApplyProductionImportRequest>("request"));
}

}  // namespace tavik::commands::project_production_import

TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_import::ImportCreateRow);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_import::ImportUpdateRow);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_import::ImportSkipRow);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_import::ImportRowAction);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_import::ApplyProductionImportRequest);

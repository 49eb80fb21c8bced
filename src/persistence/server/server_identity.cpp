#include "persistence/server/server_identity.hpp"

#include <nlohmann/json.hpp>

#include "persistence/project_support.hpp"
#include "persistence/server/server_enrollment.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/server/server_support.hpp"
#include "platform/app_handle.hpp"
#include "runtime/sync.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using state::local_project_repository::CatalogProjectOwnership;

constexpr std::string_view kAccountChanged = "The server account changed while resolving this project";

runtime::AsyncMutex& ensure_lock() {
    static runtime::AsyncMutex ENSURE_LOCK;
    return ENSURE_LOCK;
}

bool is_legacy_link(const std::optional<bridge::sidecar::ServerLink>& link) {
    return link && !utils::trim_unicode_space(link->project_id).empty() && (!link->server_origin || !link->account_id);
}

// The cached id when the window's link was made for this project, entry
// path, server and account.
runtime::Task<std::optional<std::string>> cached_link_for(state::app::AppState& state,
                                                          const ServerEnrollmentTarget& target,
                                                          const server::AccountBearer& bearer) {
    auto slot = co_await state.session.server_link.read();
    const auto& link = *slot;
    if (link && link->project_id == target.project_id && same_entry(link->entry_path, target.entry_path) &&
        link->server_origin == bearer.base_url && link->account_id && *link->account_id == bearer.user_id) {
        co_return link->server_project_id;
    }
    co_return std::nullopt;
}

runtime::Task<Result<std::string>> team_road(state::app::AppState& state, const ServerEnrollmentTarget& target,
                                             const std::string& team_id, const std::string& origin) {
    if (utils::trim_unicode_space(team_id).empty()) {
        co_return std::unexpected(repository_text("Team Project has no canonical team identity"));
    }
    std::string local_id = target.project_id.to_string();
    if (!target.entry_path) {
        co_return std::unexpected(TavikError::edit_rejected("Team Projects require a durable workspace binding"));
    }
    const fs::path& entry = *target.entry_path;
    const fs::path folder =
        entry.has_parent_path() && entry.parent_path().has_parent_path() ? entry.parent_path().parent_path() : entry;
    auto recorded = workspace_server_origin(folder);
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    if (!*recorded) {
        co_return std::unexpected(TavikError::edit_rejected("This Team workspace must be explicitly rebound to a server"));
    }
    if (**recorded != origin) {
        co_return std::unexpected(TavikError::edit_rejected("This Team workspace belongs to a different server"));
    }
    std::string id = local_id;
    std::string server_origin = origin;
    std::optional<std::string> no_account;
    auto cached = co_await install_cached_link_for_target(state, target, std::move(id), std::move(server_origin),
                                                          std::move(no_account));
    if (!cached) co_return std::unexpected(std::move(cached.error()));
    co_return local_id;
}

runtime::Task<Result<std::string>> personal_road(platform::AppHandle& app, state::app::AppState& state,
                                                 const server::TavikServerClient& client,
                                                 const server::AccountBearer* given,
                                                 const ServerEnrollmentTarget& target) {
    bool legacy = false;
    if (target.entry_path) {
        fs::path entry = *target.entry_path;
        auto stored = co_await load_existing_server_link(std::move(entry));
        legacy = is_legacy_link(stored);
    }

    server::AccountBearer bearer;
    if (given != nullptr) {
        bearer = *given;
    } else {
        std::string locale = "en";
        auto captured = co_await client.capture_account_bearer(std::move(locale));
        if (!captured) {
            co_return std::unexpected(
                TavikError::io("Could not verify server project account: " + captured.error().to_string()));
        }
        bearer = std::move(*captured);
    }

    if (auto cached = co_await cached_link_for(state, target, bearer)) {
        if (!co_await client.account_bearer_is_current(bearer)) {
            co_return std::unexpected(TavikError::edit_rejected(std::string(kAccountChanged)));
        }
        if (auto valid = co_await validate_enrollment_target(state, target); !valid) {
            co_return std::unexpected(std::move(valid.error()));
        }
        co_return std::move(*cached);
    }

    bool cache_only = legacy;
    bool use_plain_id = true;
    if (target.entry_path) {
        fs::path entry = *target.entry_path;
        auto stored = co_await load_existing_server_link(std::move(entry));
        if (stored && stored->server_origin && stored->account_id) {
            if (generation_link_disposition(*stored, bearer.base_url, bearer.user_id)) {
                log::info(kServerLogTarget, "generation ignored a foreign Project Sync link",
                          {{"linked_origin", *stored->server_origin},
                           {"linked_account_id", *stored->account_id},
                           {"current_origin", bearer.base_url},
                           {"current_account_id", bearer.user_id}});
                cache_only = true;
                use_plain_id = false;
            } else {
                auto confirmed = co_await client.get_project_with_account(bearer, stored->project_id);
                if (!confirmed && !confirmed.error().is_status(404)) {
                    co_return std::unexpected(
                        TavikError::io("Could not confirm linked server project: " + confirmed.error().to_string()));
                }
                if (!co_await client.account_bearer_is_current(bearer)) {
                    co_return std::unexpected(TavikError::edit_rejected(std::string(kAccountChanged)));
                }
                if (confirmed) {
                    std::string id = stored->project_id;
                    std::string synced = stored->last_synced_at.value_or(std::string());
                    std::string origin = bearer.base_url;
                    std::string account = bearer.user_id;
                    auto installed = co_await install_server_link_for_target(state, target, std::move(id),
                                                                             std::move(synced), std::move(origin),
                                                                             std::move(account));
                    if (!installed) co_return std::unexpected(std::move(installed.error()));
                    co_return stored->project_id;
                }
                log::info(kServerLogTarget, "linked server project is gone — creating a fresh one",
                          {{"project_id", stored->project_id}});
            }
        }
    }

    const std::string local_id = target.project_id.to_string();
    const std::string derived_id = derived_server_project_id(target.project_id, bearer.user_id);
    std::string first_id = use_plain_id ? local_id : derived_id;
    std::string name = target.name;
    auto record = co_await enroll_by_id(client, bearer, std::move(first_id), std::move(name));
    if (!record && record.error().is_status(409) && use_plain_id) {
        cache_only = true;
        std::string second_id = derived_id;
        std::string second_name = target.name;
        record = co_await enroll_by_id(client, bearer, std::move(second_id), std::move(second_name));
    }
    if (!record) {
        co_return std::unexpected(TavikError::io("Could not enroll server project: " + record.error().to_string()));
    }
    if (!co_await client.account_bearer_is_current(bearer)) {
        co_return std::unexpected(TavikError::edit_rejected(std::string(kAccountChanged)));
    }
    if (cache_only) {
        if (auto valid = co_await validate_enrollment_target(state, target); !valid) {
            co_return std::unexpected(std::move(valid.error()));
        }
        std::string id = record->project_id;
        std::string origin = bearer.base_url;
        std::optional<std::string> account = bearer.user_id;
        std::optional<fs::path> entry = target.entry_path;
        co_await cache_link(state, std::move(id), std::move(origin), std::move(account), std::move(entry),
                            target.project_id);
    } else {
        std::string id = record->project_id;
        std::string synced = record->updated_at;
        std::string origin = bearer.base_url;
        std::string account = bearer.user_id;
        auto installed = co_await install_server_link_for_target(state, target, std::move(id), std::move(synced),
                                                                 std::move(origin), std::move(account));
        if (!installed) co_return std::unexpected(std::move(installed.error()));
    }
    const nlohmann::json result{{"success", true},
                                {"project_id", record->project_id},
                                {"synced_at", record->updated_at},
                                {"error", nullptr}};
    app.emit_all(kServerSyncDoneEvent, result);
    co_return record->project_id;
}

}  // namespace

std::string derived_server_project_id(const types::project_model::ProjectId& project_id,
                                      std::string_view account_id) {
    return utils::Uuid::v5(project_id.uuid(), account_id).to_string();
}

bool generation_link_disposition(const bridge::sidecar::ServerLink& link, std::string_view origin,
                                 std::string_view account_id) {
    return !link.server_origin || *link.server_origin != origin || !link.account_id || *link.account_id != account_id;
}

TavikError repository_binding_error(std::string_view message) {
    return TavikError::io("Could not persist Project Sync binding: " + std::string(message));
}

Result<CatalogProjectOwnership> catalog_project_ownership(platform::AppHandle& app,
                                                          const types::project_model::ProjectId& project_id) {
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository) return std::unexpected(repository_text(repository.error()));
    auto entries = (*repository)->list_project_entries();
    if (!entries) return std::unexpected(repository_text(entries.error().to_string()));
    for (const auto& entry : *entries) {
        if (entry.record.id == project_id) return entry.ownership;
    }
    return std::unexpected(
        repository_text("active Project " + project_id.to_string() + " is absent from the local catalog"));
}

runtime::Task<Result<std::string>> ensure_server_project_id_inner(platform::AppHandle& app,
                                                                  state::app::AppState& state,
                                                                  const server::TavikServerClient& client,
                                                                  const server::AccountBearer* bearer) {
    auto serialised = co_await ensure_lock().lock();
    auto target = co_await capture_server_enrollment_target(state);
    if (!target) co_return std::unexpected(std::move(target.error()));
    const server::ServerConfig config = co_await client.config_snapshot();
    const std::string origin = config.normalized_base();
    auto ownership = catalog_project_ownership(app, target->project_id);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    if (const auto* team = ownership->team()) co_return co_await team_road(state, *target, team->team_id, origin);
    co_return co_await personal_road(app, state, client, bearer, *target);
}

}  // namespace tavik::commands::project

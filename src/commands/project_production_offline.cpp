#include "commands/project_production_offline.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "commands/project_production_ops.hpp"
#include "commands/project_workspaces_team_authority.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "server/project_production.hpp"
#include "server/project_sync.hpp"
#include "server/project_sync_overlay.hpp"
#include "server/token_store.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project_production_offline {

namespace {

constexpr std::string_view kProductionOfflineLogTarget = "tavik_app_lib::commands::project_production_offline";

struct ProductionOfflineScript {
    std::mutex lock;
    std::function<std::optional<std::string>()> answer;
    std::size_t calls = 0;
};

ProductionOfflineScript& production_offline_script() {
    static ProductionOfflineScript script;
    return script;
}

// The sync status sits below this module and counts the waiting edits
// through the counter installed here.
[[maybe_unused]] const bool kProductionWaitingInstalled = [] {
    project::project_sync::set_waiting_edits_counter(
        [](const ProjectId& project_id, const std::string& account_id, const std::string& server_origin) {
            const WaitingCounts counts = waiting_edits(account_id, server_origin, project_id);
            return project::project_sync::WaitingProductionEdits{counts.waiting, counts.failed};
        });
    return true;
}();

std::string production_origin_of(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool production_key_matches(const pending::WaitingEdit& edit, const DeviceBoard& board) {
    return edit.account_id == board.account_id && edit.server_origin == board.server_origin;
}

std::uint32_t production_capped(std::size_t count) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Refusal refusal(const server::ServerError& error) {
    using Kind = server::ServerError::Kind;
    switch (error.kind) {
        case Kind::Network:
            return Refusal::wait("offline");
        case Kind::Forbidden:
            return Refusal::wait("view-only");
        case Kind::Unauthorized:
        case Kind::NotAuthenticated:
        case Kind::AuthSessionChanged:
            return Refusal::wait(error.to_string());
        case Kind::BadStatus:
            if (error.status == 403) return Refusal::wait("view-only");
            if (error.status == 409) {
                const std::string& body = error.message;
                const bool repeated = body.find("commit_id_conflict") != std::string::npos;
                const bool conflict = body.find("_conflict") != std::string::npos && !repeated &&
                                      body.find("operation_id_conflict") == std::string::npos;
                if (conflict) return Refusal::conflict();
                // A repeated commit id is refused for good here too; only the
                // replay, which resends edits whose answers were lost, takes
                // it for the server holding the commit already.
                return repeated ? Refusal::repeated(error.to_string()) : Refusal::refused(error.to_string());
            }
            if (error.status >= 500) return Refusal::wait(error.to_string());
            return Refusal::refused(error.to_string());
        case Kind::Io:
        case Kind::Refused:
        case Kind::InvalidUrl:
        case Kind::OauthAborted:
        case Kind::Serialization:
            return Refusal::refused(error.to_string());
    }
    return Refusal::refused(error.to_string());
}

Refusal commit_refusal(const server::ServerError& error) {
    // No right to edit is a refusal of the edit: a waiting edit answered so
    // is marked failed (later replays still send it again), never left
    // waiting in front of every later edit, which would then never go up.
    if (error.kind == server::ServerError::Kind::Forbidden ||
        (error.kind == server::ServerError::Kind::BadStatus && error.status == 403)) {
        return Refusal::refused("view-only");
    }
    return refusal(error);
}

std::optional<std::filesystem::path> waiting_file(const ProjectId& project_id) {
    return server::token_store::sibling_path("project-sync-team-production-" + project_id.to_string() + ".json");
}

runtime::Task<std::optional<DeviceBoard>> DeviceBoard::of(Repository repository, ProjectId project_id,
                                                          const server::TavikServerClient& client) {
    auto account = co_await project_workspaces_team_authority::synced_account(std::move(repository), project_id,
                                                                              client);
    if (!account || !*account) co_return std::nullopt;
    auto path = waiting_file(project_id);
    if (!path) co_return std::nullopt;
    co_return DeviceBoard{(*account)->account_id, (*account)->server_origin, std::move(*path)};
}

bool DeviceBoard::is_waiting() const {
    auto stored = pending::read_at(store_path);
    if (!stored) return false;
    return std::ranges::any_of(stored->waiting, [&](const pending::WaitingEdit& edit) {
        return production_key_matches(edit, *this) && !edit.failed;
    });
}

std::optional<ProductionDocumentSnapshot> DeviceBoard::last_shown() const {
    auto stored = pending::read_at(store_path);
    if (!stored) return std::nullopt;
    const auto last = std::ranges::find_if(stored->boards, [&](const pending::LastBoard& board) {
        return board.account_id == account_id && board.server_origin == server_origin;
    });
    if (last == stored->boards.end()) return std::nullopt;
    return pending::overlay(stored->waiting, key(), last->snapshot);
}

bool DeviceBoard::creates(std::string_view shot_id) const {
    auto stored = pending::read_at(store_path);
    if (!stored) return false;
    for (const pending::WaitingEdit& edit : stored->waiting) {
        if (!production_key_matches(edit, *this) || edit.failed || !edit.body.is_object()) continue;
        const auto operations = edit.body.find("operations");
        if (operations == edit.body.end() || !operations->is_array()) continue;
        for (const nlohmann::json& operation : *operations) {
            if (!operation.is_object()) continue;
            const auto kind = operation.find("kind");
            const auto shot = operation.find("shot");
            if (kind == operation.end() || *kind != "shot.create" || shot == operation.end() || !shot->is_object()) {
                continue;
            }
            const auto id = shot->find("shot_id");
            if (id != shot->end() && id->is_string() && id->get_ref<const std::string&>() == shot_id) return true;
        }
    }
    return false;
}

ProductionDocumentSnapshot DeviceBoard::remember(const ProductionDocumentSnapshot& snapshot) const {
    if (auto kept = pending::remember_at(store_path, key(), snapshot); !kept) {
        log::warn(kProductionOfflineLogTarget, "team production: could not keep the board on this device",
                  {{"error", kept.error()}});
    }
    auto stored = pending::read_at(store_path);
    if (!stored) return snapshot;
    return pending::overlay(stored->waiting, key(), snapshot);
}

std::expected<ProductionCommitResult, std::string> DeviceBoard::keep(platform::AppHandle* app,
                                                                     state::app::AppState* window, bool review,
                                                                     const nlohmann::json& body) const {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto shown = pending::keep_at(store_path, key(), review, body, now);
    if (!shown) return std::unexpected(std::move(shown.error()));
    if (app != nullptr && window != nullptr) project::project_sync::spawn_project_sync_flush(*app, *window);
    ProductionCommitResult result;
    result.revision = shown->revision;
    result.snapshot = std::move(*shown);
    result.pending_on_device = true;
    return result;
}

ProductionCommitResult DeviceBoard::imported(const nlohmann::json& import_body, ProductionCommitResult result) const {
    const nlohmann::json committed = project_production_ops::import_operations(import_body);
    auto shown = pending::imported_at(store_path, key(), committed, result.snapshot);
    if (!shown) {
        log::warn(kProductionOfflineLogTarget, "team production: could not keep the imported board on this device",
                  {{"error", shown.error()}});
        return result;
    }
    result.snapshot = std::move(*shown);
    return result;
}

WaitingCounts waiting_edits(const std::optional<std::string>& account_id,
                            const std::optional<std::string>& server_origin, const ProjectId& project_id) {
    if (!account_id || !server_origin) return {};
    const auto path = waiting_file(project_id);
    if (!path) return {};
    auto stored = pending::read_at(*path);
    if (!stored) return {};
    std::size_t waiting = 0;
    std::size_t failed = 0;
    for (const pending::WaitingEdit& edit : stored->waiting) {
        if (edit.account_id != *account_id || edit.server_origin != *server_origin) continue;
        ++(edit.failed ? failed : waiting);
    }
    return {production_capped(waiting), production_capped(failed)};
}

Server::Server(const server::TavikServerClient& client, server::AccountBearer account, std::string project_id)
    : client_(client), account_(std::move(account)), project_id_(std::move(project_id)) {}

runtime::Task<std::expected<ProductionCommitResult, Refusal>> Server::commit(nlohmann::json body, bool review) {
    std::string project = project_id_;
    auto answer = co_await server::project_production::commit_with_account(client_, account_, std::move(project),
                                                                           std::move(body), review);
    if (!answer) co_return std::unexpected(commit_refusal(answer.error()));
    auto result = json::from_value<ProductionCommitResult>(*answer);
    // An answer that cannot be used leaves the edit waiting, never failed:
    // the server may well have applied it.
    if (!result) {
        co_return std::unexpected(Refusal::wait("invalid Production commit response: " + result.error().to_string()));
    }
    if (auto valid = result->validate(project_id_); !valid) co_return std::unexpected(Refusal::wait(valid.error()));
    co_return std::move(*result);
}

runtime::Task<std::expected<ProductionDocumentSnapshot, Refusal>> Server::head() {
    std::string project = project_id_;
    auto answer = co_await server::project_production::get_board_with_account(client_, account_, std::move(project));
    if (!answer) co_return std::unexpected(refusal(answer.error()));
    auto board = production_tracking::parse_snapshot(std::move(*answer), project_id_);
    if (!board) co_return std::unexpected(Refusal::wait(std::move(board.error())));
    co_return std::move(*board);
}

runtime::Task<WaitingEditsSent> send_waiting_edits(const server::TavikServerClient& client,
                                                   const server::AccountBearer& bearer, ProjectId project_id) {
    std::function<std::optional<std::string>()> answer;
    {
        std::lock_guard held(production_offline_script().lock);
        ++production_offline_script().calls;
        answer = production_offline_script().answer;
    }
    if (answer) co_return WaitingEditsSent{answer(), std::nullopt};

    const auto path = waiting_file(project_id);
    if (!path) co_return WaitingEditsSent{};
    Server live(client, bearer, project_id.to_string());
    pending::AccountKey key{bearer.user_id, production_origin_of(bearer.base_url)};
    std::filesystem::path file = *path;
    pending::Replayed replayed = co_await pending::replay_at(std::move(file), std::move(key), live);
    co_return WaitingEditsSent{std::move(replayed.stop), std::move(replayed.newest)};
}

namespace testing {
void script_waiting_edits(std::function<std::optional<std::string>()> answer) {
    std::lock_guard held(production_offline_script().lock);
    production_offline_script().answer = std::move(answer);
    production_offline_script().calls = 0;
}
std::size_t waiting_edit_calls() {
    std::lock_guard held(production_offline_script().lock);
    return production_offline_script().calls;
}
}  // namespace testing

}  // namespace tavik::commands::project_production_offline

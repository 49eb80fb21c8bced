#pragma once
// How a team sync step fails: the server could not be reached (offline), the
// run's team authority flight or open project is no longer the current one
// (a quiet end for the callers), or an application error. Callers that
// answer the page turn it into a TavikError with into_tavik; activation
// shows it as a short status code instead.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace tavik::server {
struct ServerError;
}

namespace tavik::commands::project {

class TeamSyncFailure {
public:
    struct Offline {};
    struct StaleActivation {};

    static TeamSyncFailure offline() { return TeamSyncFailure(Offline{}); }
    static TeamSyncFailure stale_activation() { return TeamSyncFailure(StaleActivation{}); }
    static TeamSyncFailure app(TavikError error) { return TeamSyncFailure(std::move(error)); }

    bool is_offline() const { return std::holds_alternative<Offline>(value_); }
    bool is_stale() const { return std::holds_alternative<StaleActivation>(value_); }
    const TavikError* error() const { return std::get_if<TavikError>(&value_); }

    // Offline: Io "Project Sync is offline"; stale: EditRejected "Project
    // Sync activation belongs to a project that is no longer open"; an
    // application error as it is.
    TavikError into_tavik() const;

private:
    explicit TeamSyncFailure(std::variant<Offline, StaleActivation, TavikError> value) : value_(std::move(value)) {}
    std::variant<Offline, StaleActivation, TavikError> value_;
};

// "offline", "stale-activation", or for an application error "conflict"
// (its text holds "Project Sync conflict:"), "server-rebind-required" (its
// text holds that word), else its display text.
std::string team_activation_error_message(const TeamSyncFailure& failure);

// A failed server exchange of the step named by `label`: offline for no
// answer or HTTP 429, else Io "Could not {label}: {error}".
TeamSyncFailure team_sync_server_failure(std::string_view label, const server::ServerError& error);

}  // namespace tavik::commands::project

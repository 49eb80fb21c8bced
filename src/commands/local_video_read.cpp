#include "commands/local_video_read.hpp"

#include <algorithm>
#include <type_traits>

#include "persistence/sync/project_sync_authority.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::local_video_read {

namespace {

namespace authority = project::project_sync;
namespace readiness = authority::team_authority_readiness_kind;
using Clock = std::chrono::steady_clock;
using Failure = std::unexpected<std::string>;

constexpr const char* kTimedOut = "Timed out waiting for Team authority";
constexpr const char* kChanged = "Local task project or account changed while waiting for authority";

struct NotTeamProject {};
using Readiness = std::variant<NotTeamProject, readiness::Pending, readiness::Verified, readiness::Unknown>;

// The team project's authority as the scope's owner names it.
struct TeamOwner {
    types::project_model::ProjectId project;
    std::string account_id;
    std::string server_origin;
};

Scoped<TeamOwner> team_owner(const LocalVideoScope& scope) {
    auto project = types::project_model::ProjectId::parse(scope.owner.project_id);
    if (!project) return Failure("Invalid task project");
    if (!scope.owner.account_id) return Failure("Missing Team account");
    if (!scope.owner.server_origin) return Failure("Missing Team server");
    return TeamOwner{*project, *scope.owner.account_id, *scope.owner.server_origin};
}

// The locks a capture and its read hold, released together.
struct HeldStill {
    state::LifecycleGuard lifecycle;
    runtime::AsyncMutex::Guard auth;
    LocalVideoScope scope;
    Readiness readiness;
};

runtime::Task<Scoped<HeldStill>> capture(const std::shared_ptr<state::ProjectSession>& window,
                                         const local_video_context::ScopeSources& sources,
                                         const AdmissionServer& server, const AdmissionTarget& target,
                                         Clock::time_point deadline) {
    // The deadline is checked between the steps: a capture that waited past
    // it for a lock (a long save of the project) fails as soon as it has it.
    auto lifecycle = co_await window->state().project.lifecycle->lock();
    if (Clock::now() >= deadline) co_return Failure(kTimedOut);
    auto auth = co_await server.lock_auth();
    if (Clock::now() >= deadline) co_return Failure(kTimedOut);

    Scoped<LocalVideoScope> scope = Failure("");
    if (const auto* stored = std::get_if<StoredResultTarget>(&target)) {
        scope = co_await local_video_context::capture_provisional_result_scope(stored->project_root, stored->owner,
                                                                              sources);
    } else {
        scope = co_await local_video_context::capture_provisional_scope(window, sources);
    }
    if (!scope) co_return Failure(scope.error());
    if (const auto* wanted = std::get_if<WindowTarget>(&target); wanted && wanted->expected) {
        if (*wanted->expected != *scope) co_return Failure(kChanged);
    }
    if (scope->owner.server_origin &&
        co_await server.base_url() != *scope->owner.server_origin) {
        co_return Failure("Local task server changed during read admission");
    }
    Readiness ready = NotTeamProject{};
    if (scope->team_id) {
        auto team = team_owner(*scope);
        if (!team) co_return Failure(team.error());
        std::visit([&](auto state) { ready = state; },
                   authority::team_authority_readiness(team->project, team->account_id, team->server_origin));
    }
    if (Clock::now() >= deadline) co_return Failure(kTimedOut);
    co_return HeldStill{std::move(lifecycle), std::move(auth), std::move(*scope), ready};
}

std::optional<std::uint64_t> revocations(const Readiness& ready) {
    if (const auto* pending = std::get_if<readiness::Pending>(&ready)) return pending->generation;
    if (const auto* verified = std::get_if<readiness::Verified>(&ready)) return verified->generation;
    return std::nullopt;
}

}  // namespace

AdmissionServer admission_server(std::shared_ptr<server::TavikServerClient> client) {
    AdmissionServer server;
    server.lock_auth = [client] { return client->lock_token_refresh(); };
    server.base_url = [client]() -> runtime::Task<std::string> {
        co_return (co_await client->config_snapshot()).normalized_base();
    };
    return server;
}

runtime::Task<Scoped<LocalVideoScope>> admit(std::shared_ptr<state::ProjectSession> window,
                                             const local_video_context::ScopeSources& sources,
                                             const AdmissionServer& server, const AdmissionTarget& target,
                                             const ScopedRead& read, AdmissionTiming timing) {
    const auto deadline = Clock::now() + timing.deadline;
    std::optional<LocalVideoScope> recorded;
    std::optional<std::uint64_t> recorded_revocations;
    for (;;) {
        {
            auto held = co_await capture(window, sources, server, target, deadline);
            if (!held) co_return Failure(held.error());
            if (!recorded) {
                recorded = held->scope;
            } else if (*recorded != held->scope) {
                co_return Failure(kChanged);
            }
            if (std::holds_alternative<readiness::Unknown>(held->readiness)) {
                co_return Failure("Team project authority must be restored before accessing local tasks");
            }
            if (const auto count = revocations(held->readiness)) {
                if (recorded_revocations && *recorded_revocations != *count) {
                    co_return Failure("Team authority was revoked while waiting");
                }
                recorded_revocations = count;
            }
            if (Clock::now() >= deadline) co_return Failure(kTimedOut);

            if (std::holds_alternative<NotTeamProject>(held->readiness)) {
                if (auto done = read(held->scope); !done) co_return Failure(done.error());
                co_return *recorded;
            }
            if (const auto* verified = std::get_if<readiness::Verified>(&held->readiness)) {
                auto team = team_owner(held->scope);
                if (!team) co_return Failure(team.error());
                Scoped<void> done;
                const bool ran = authority::with_verified_team_authority(
                    team->project, team->account_id, team->server_origin, verified->epoch,
                    [&] { done = read(held->scope); });
                if (ran) {
                    if (!done) co_return Failure(done.error());
                    co_return *recorded;
                }
            }
        }  // every lock released before the wait
        const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
        co_await runtime::sleep_for(std::min<Clock::duration>(timing.poll, left));
    }
}

}  // namespace tavik::commands::local_video_read

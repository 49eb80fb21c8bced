#pragma once
// The process-wide team authority table: which server conversation about a
// team project is the current one, and whether this session's right to the
// team's data has been confirmed in it.
//
// Every team conversation (a flush, a binding, a workspace commit, a cache
// refresh) runs as a flight numbered by an epoch. Beginning a flight, an
// invalidation or a clear moves the epoch on, so an answer that arrives for
// an older flight finds its epoch stale and writes nothing. The confirmed
// (account id, server origin) pair survives a new flight so that a later
// command can restore it; invalidation and clear drop it and move the
// generation on, which is what a queued commit checks before it caches its
// result.
//
// One lock guards the whole table and is held only for the operation and
// the short local action some operations run under it (a catalogue write, a
// status send), so checking that a flight is current and writing are one
// step against every concurrent begin, invalidation and clear. An action
// that throws leaves the table unusable for the rest of the process: every
// later operation fails closed (no flight, nothing verified, no action).
//
//   const std::uint64_t epoch = begin_team_authority_flight(project);
//   ... server calls, no lock held ...
//   with_current_team_authority_flight(project, epoch, [&] { write_head(); });

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "types/project_model/ids.hpp"

namespace tavik::commands::project::project_sync {

using types::project_model::ProjectId;

// An epoch and the generation it was begun in (begin_team_authority_commit).
struct TeamAuthorityCommitTicket {
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const TeamAuthorityCommitTicket&, const TeamAuthorityCommitTicket&) = default;
};

namespace team_authority_readiness_kind {
struct Verified {
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const Verified&, const Verified&) = default;
};
struct Pending {
    std::uint64_t generation = 0;
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace team_authority_readiness_kind

using TeamAuthorityReadiness =
    std::variant<team_authority_readiness_kind::Verified, team_authority_readiness_kind::Pending,
                 team_authority_readiness_kind::Unknown>;

namespace team_authority_commit_outcome {
template <typename R>
struct Committed {
    R result;
};
struct Superseded {};
struct Invalidated {};
}  // namespace team_authority_commit_outcome

template <typename R>
using TeamAuthorityCommitOutcome =
    std::variant<team_authority_commit_outcome::Committed<R>, team_authority_commit_outcome::Superseded,
                 team_authority_commit_outcome::Invalidated>;

// epoch += 1, verified := false (the entry is created when missing).
// Answers the new epoch; 0 on an unusable table.
std::uint64_t begin_team_authority_flight(const ProjectId& project);

// As begin_team_authority_flight, answering the epoch with the current
// generation; nothing on an unusable table.
std::optional<TeamAuthorityCommitTicket> begin_team_authority_commit(const ProjectId& project);

// The project's epoch; nothing when the table has no entry for it.
std::optional<std::uint64_t> current_team_authority_epoch(const ProjectId& project);

// Whether `epoch` is the project's current flight; 0 never is.
bool team_authority_flight_is_current(const ProjectId& project, std::uint64_t epoch);

// Within the current flight: records the confirmed pair and marks it
// verified. False (nothing recorded) for a stale flight.
bool mark_team_authority_verified_if_current(const ProjectId& project, std::uint64_t epoch,
                                             std::string_view account_id, std::string_view server_origin);

// Within the current flight: marks verified again when the recorded pair is
// exactly (account_id, server_origin).
bool restore_team_authority_if_current(const ProjectId& project, std::string_view account_id,
                                       std::string_view server_origin, std::uint64_t epoch);

// Within the current flight: moves the epoch and generation on and drops the
// pair. Answers whether it did and the epoch now current (the given one when
// it did nothing).
std::pair<bool, std::uint64_t> invalidate_team_authority_if_current(const ProjectId& project, std::uint64_t epoch);

// Always (the entry is created when missing): moves the epoch and the
// generation on and drops the pair. Runs when a project is closed, so the
// next open confirms the authority again.
void clear_team_authority_verification(const ProjectId& project);

// Whether the current flight has confirmed exactly this pair.
bool current_session_verified_team_authority(const ProjectId& project, std::string_view account_id,
                                             std::string_view server_origin);

TeamAuthorityReadiness team_authority_readiness(const ProjectId& project, std::string_view account_id,
                                                std::string_view server_origin);

// Low-level gates of the templates below: run `action` under the table lock
// when the condition holds, answering whether it ran. An action that throws
// makes the table unusable and counts as not run.
bool run_with_verified_team_authority(const ProjectId& project, std::string_view account_id,
                                      std::string_view server_origin, std::uint64_t epoch,
                                      const std::function<void()>& action);
bool run_with_current_team_authority_flight(const ProjectId& project, std::uint64_t epoch,
                                            const std::function<void()>& action);
enum class TeamAuthorityAcknowledgement { Committed, Superseded, Invalidated };
TeamAuthorityAcknowledgement run_acknowledged_team_authority_commit(const ProjectId& project,
                                                                    TeamAuthorityCommitTicket ticket,
                                                                    const std::function<void()>& action);

namespace detail {
template <typename Action>
using ActionResult = std::invoke_result_t<Action&>;

// Runs `action` through `gate`, keeping its result when it ran.
template <typename Action, typename Gate>
auto gated(Action& action, Gate&& gate) {
    using R = ActionResult<Action>;
    if constexpr (std::is_void_v<R>) {
        return std::forward<Gate>(gate)([&] { action(); });
    } else {
        std::optional<R> result;
        const auto ran = std::forward<Gate>(gate)([&] { result.emplace(action()); });
        return std::pair{ran, std::move(result)};
    }
}
}  // namespace detail

// Runs `action` under the table lock while `epoch` is current, verified, and
// the confirmed pair is (account_id, server_origin). Answers its result
// (true for a void action), or nothing (false) without running it.
template <typename Action>
auto with_verified_team_authority(const ProjectId& project, std::string_view account_id,
                                  std::string_view server_origin, std::uint64_t epoch, Action action) {
    auto outcome = detail::gated(action, [&](const std::function<void()>& run) {
        return run_with_verified_team_authority(project, account_id, server_origin, epoch, run);
    });
    if constexpr (std::is_void_v<detail::ActionResult<Action>>) {
        return outcome;
    } else {
        return outcome.first ? std::move(outcome.second) : std::nullopt;
    }
}

// Runs `action` under the table lock while `epoch` is current.
template <typename Action>
auto with_current_team_authority_flight(const ProjectId& project, std::uint64_t epoch, Action action) {
    auto outcome = detail::gated(action, [&](const std::function<void()>& run) {
        return run_with_current_team_authority_flight(project, epoch, run);
    });
    if constexpr (std::is_void_v<detail::ActionResult<Action>>) {
        return outcome;
    } else {
        return outcome.first ? std::move(outcome.second) : std::nullopt;
    }
}

// Runs `action` under the table lock when neither a flight nor an
// invalidation came since the ticket was taken: Committed with its result;
// Superseded when only another flight began; Invalidated otherwise.
template <typename Action>
TeamAuthorityCommitOutcome<detail::ActionResult<Action>> acknowledge_team_authority_commit(
    const ProjectId& project, TeamAuthorityCommitTicket ticket, Action action) {
    using R = detail::ActionResult<Action>;
    static_assert(!std::is_void_v<R>, "a commit acknowledgement answers the action's result");
    std::optional<R> result;
    const auto answer = run_acknowledged_team_authority_commit(project, ticket, [&] { result.emplace(action()); });
    if (answer == TeamAuthorityAcknowledgement::Committed && result) {
        return team_authority_commit_outcome::Committed<R>{std::move(*result)};
    }
    if (answer == TeamAuthorityAcknowledgement::Superseded) return team_authority_commit_outcome::Superseded{};
    return team_authority_commit_outcome::Invalidated{};
}

// What the project close test and older callers read: the verified flag of
// the current flight, and the epoch (0 when the project has no entry).
bool team_authority_verified(const ProjectId& project);
std::uint64_t team_authority_epoch(const ProjectId& project);
// Marks the current flight verified without recording a pair.
void mark_team_authority_verified(const ProjectId& project);

}  // namespace tavik::commands::project::project_sync

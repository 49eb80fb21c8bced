#include "persistence/sync/project_sync_authority.hpp"

#include <map>
#include <mutex>
#include <string>

#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {

namespace {

constexpr std::string_view kAuthorityLogTarget = "tavik_app_lib::commands::project::project_sync_status";

struct Verification {
    std::string account_id;
    std::string server_origin;
    bool equals(std::string_view account, std::string_view origin) const {
        return account_id == account && server_origin == origin;
    }
};

struct TeamAuthorityState {
    std::optional<Verification> verification;
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    bool verified = false;
};

struct TeamAuthorityTable {
    std::mutex mutex;
    bool unusable = false;                             // guarded by mutex
    std::map<std::string, TeamAuthorityState> states;  // guarded by mutex; key: project id text
};

TeamAuthorityTable& team_authority_states() {
    static TeamAuthorityTable table;
    return table;
}

// The lock on a usable table, with the project's entry (created on demand
// when `create`); no lock and no entry on an unusable table.
class LockedAuthorityEntry {
public:
    LockedAuthorityEntry(const ProjectId& project, bool create) : table_(team_authority_states()), lock_(table_.mutex) {
        if (table_.unusable) return;
        const std::string key = project.to_string();
        if (create) {
            entry_ = &table_.states[key];
        } else if (auto it = table_.states.find(key); it != table_.states.end()) {
            entry_ = &it->second;
        }
    }
    bool usable() const { return !table_.unusable; }
    TeamAuthorityState* entry() const { return entry_; }
    bool current(std::uint64_t epoch) const { return entry_ != nullptr && epoch != 0 && entry_->epoch == epoch; }

    // Runs an action under the lock; one that throws poisons the table.
    bool run(const std::function<void()>& action) {
        try {
            action();
            return true;
        } catch (...) {
            table_.unusable = true;
            log::error(kAuthorityLogTarget, "team authority table unusable: an action failed under its lock");
            return false;
        }
    }

private:
    TeamAuthorityTable& table_;
    std::lock_guard<std::mutex> lock_;
    TeamAuthorityState* entry_ = nullptr;
};

void begin_flight(TeamAuthorityState& entry) {
    ++entry.epoch;
    entry.verified = false;
}

void drop_verification(TeamAuthorityState& entry) {
    ++entry.epoch;
    ++entry.generation;
    entry.verification.reset();
    entry.verified = false;
}

}  // namespace

std::uint64_t begin_team_authority_flight(const ProjectId& project) {
    LockedAuthorityEntry locked(project, true);
    if (locked.entry() == nullptr) return 0;
    begin_flight(*locked.entry());
    return locked.entry()->epoch;
}

std::optional<TeamAuthorityCommitTicket> begin_team_authority_commit(const ProjectId& project) {
    LockedAuthorityEntry locked(project, true);
    if (locked.entry() == nullptr) return std::nullopt;
    begin_flight(*locked.entry());
    return TeamAuthorityCommitTicket{locked.entry()->epoch, locked.entry()->generation};
}

std::optional<std::uint64_t> current_team_authority_epoch(const ProjectId& project) {
    LockedAuthorityEntry locked(project, false);
    if (locked.entry() == nullptr) return std::nullopt;
    return locked.entry()->epoch;
}

bool team_authority_flight_is_current(const ProjectId& project, std::uint64_t epoch) {
    return LockedAuthorityEntry(project, false).current(epoch);
}

bool mark_team_authority_verified_if_current(const ProjectId& project, std::uint64_t epoch,
                                             std::string_view account_id, std::string_view server_origin) {
    LockedAuthorityEntry locked(project, false);
    if (!locked.current(epoch)) return false;
    locked.entry()->verification = Verification{std::string(account_id), std::string(server_origin)};
    locked.entry()->verified = true;
    return true;
}

bool restore_team_authority_if_current(const ProjectId& project, std::string_view account_id,
                                       std::string_view server_origin, std::uint64_t epoch) {
    LockedAuthorityEntry locked(project, false);
    if (!locked.current(epoch)) return false;
    const auto& verification = locked.entry()->verification;
    if (!verification || !verification->equals(account_id, server_origin)) return false;
    locked.entry()->verified = true;
    return true;
}

std::pair<bool, std::uint64_t> invalidate_team_authority_if_current(const ProjectId& project, std::uint64_t epoch) {
    LockedAuthorityEntry locked(project, false);
    if (!locked.current(epoch)) return {false, epoch};
    drop_verification(*locked.entry());
    return {true, locked.entry()->epoch};
}

void clear_team_authority_verification(const ProjectId& project) {
    LockedAuthorityEntry locked(project, true);
    if (locked.entry() != nullptr) drop_verification(*locked.entry());
}

bool current_session_verified_team_authority(const ProjectId& project, std::string_view account_id,
                                             std::string_view server_origin) {
    LockedAuthorityEntry locked(project, false);
    const TeamAuthorityState* entry = locked.entry();
    return entry != nullptr && entry->verified && entry->verification &&
           entry->verification->equals(account_id, server_origin);
}

TeamAuthorityReadiness team_authority_readiness(const ProjectId& project, std::string_view account_id,
                                                std::string_view server_origin) {
    LockedAuthorityEntry locked(project, false);
    const TeamAuthorityState* entry = locked.entry();
    if (entry == nullptr || !entry->verification || !entry->verification->equals(account_id, server_origin)) {
        return team_authority_readiness_kind::Unknown{};
    }
    if (entry->verified) return team_authority_readiness_kind::Verified{entry->epoch, entry->generation};
    return team_authority_readiness_kind::Pending{entry->generation};
}

bool run_with_verified_team_authority(const ProjectId& project, std::string_view account_id,
                                      std::string_view server_origin, std::uint64_t epoch,
                                      const std::function<void()>& action) {
    LockedAuthorityEntry locked(project, false);
    if (!locked.current(epoch)) return false;
    const TeamAuthorityState& entry = *locked.entry();
    if (!entry.verified || !entry.verification || !entry.verification->equals(account_id, server_origin)) return false;
    return locked.run(action);
}

bool run_with_current_team_authority_flight(const ProjectId& project, std::uint64_t epoch,
                                            const std::function<void()>& action) {
    LockedAuthorityEntry locked(project, false);
    if (!locked.current(epoch)) return false;
    return locked.run(action);
}

TeamAuthorityAcknowledgement run_acknowledged_team_authority_commit(const ProjectId& project,
                                                                    TeamAuthorityCommitTicket ticket,
                                                                    const std::function<void()>& action) {
    LockedAuthorityEntry locked(project, false);
    if (locked.entry() == nullptr || locked.entry()->generation != ticket.generation) {
        return TeamAuthorityAcknowledgement::Invalidated;
    }
    if (locked.entry()->epoch != ticket.epoch) return TeamAuthorityAcknowledgement::Superseded;
    return locked.run(action) ? TeamAuthorityAcknowledgement::Committed : TeamAuthorityAcknowledgement::Invalidated;
}

bool team_authority_verified(const ProjectId& project) {
    LockedAuthorityEntry locked(project, false);
    return locked.entry() != nullptr && locked.entry()->verified;
}

std::uint64_t team_authority_epoch(const ProjectId& project) { return current_team_authority_epoch(project).value_or(0); }

void mark_team_authority_verified(const ProjectId& project) {
    LockedAuthorityEntry locked(project, true);
    if (locked.entry() != nullptr) locked.entry()->verified = true;
}

}  // namespace tavik::commands::project::project_sync

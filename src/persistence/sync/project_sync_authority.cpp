#include "persistence/sync/project_sync_authority.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tavik::commands::project::project_sync {

namespace {

struct AuthorityEntry {
    std::uint64_t epoch = 0;
    bool verified = false;
};

std::mutex authority_mutex;
std::map<std::string, AuthorityEntry> authority_table;  // guarded by authority_mutex; key: project id text

}  // namespace

void clear_team_authority_verification(const types::project_model::ProjectId& project_id) {
    std::lock_guard lock(authority_mutex);
    AuthorityEntry& entry = authority_table[project_id.to_string()];
    ++entry.epoch;
    entry.verified = false;
}

void mark_team_authority_verified(const types::project_model::ProjectId& project_id) {
    std::lock_guard lock(authority_mutex);
    authority_table[project_id.to_string()].verified = true;
}

bool team_authority_verified(const types::project_model::ProjectId& project_id) {
    std::lock_guard lock(authority_mutex);
    const auto it = authority_table.find(project_id.to_string());
    return it != authority_table.end() && it->second.verified;
}

std::uint64_t team_authority_epoch(const types::project_model::ProjectId& project_id) {
    std::lock_guard lock(authority_mutex);
    const auto it = authority_table.find(project_id.to_string());
    return it == authority_table.end() ? 0 : it->second.epoch;
}

}  // namespace tavik::commands::project::project_sync

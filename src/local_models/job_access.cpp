#include "local_models/job_access.hpp"

#include "local_models/package_rules.hpp"

namespace tavik::local_models::job_access {

using jobs::JobResult;
using jobs::LocalJobOwner;

JobResult<std::vector<LocalJobOwner>> accessible_owners(const LocalJobOwner& project_owner,
                                                        const std::optional<std::string>& team_id,
                                                        const std::optional<LocalJobOwner>& session_owner) {
    const auto fail = [](const char* message) { return std::unexpected(std::string(message)); };
    if (auto ok = project_owner.validate(); !ok) return std::unexpected(ok.error());
    if (session_owner) {
        if (auto ok = session_owner->validate(); !ok) return std::unexpected(ok.error());
        if (!session_owner->signed_in() || session_owner->project_id != project_owner.project_id) {
            return fail("Local task session authority is invalid");
        }
        if (project_owner.signed_in() && (session_owner->account_id != project_owner.account_id ||
                                          session_owner->server_origin != project_owner.server_origin)) {
            return fail("Local task account or server is not the current session");
        }
    } else if (project_owner.signed_in()) {
        return fail("Local task account or server is not the current session");
    }
    if (team_id) {
        if (is_blank(*team_id) || !project_owner.signed_in()) {
            return fail("Team local tasks require server-owned project authority");
        }
        return std::vector<LocalJobOwner>{project_owner};
    }
    std::vector<LocalJobOwner> owners{LocalJobOwner{project_owner.project_id, std::nullopt, std::nullopt}};
    if (session_owner) owners.push_back(*session_owner);
    return owners;
}

}  // namespace tavik::local_models::job_access

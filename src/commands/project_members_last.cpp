#include "commands/project_members_last.hpp"

#include <mutex>

#include "persistence/device_waiting_file.hpp"
#include "server/token_store.hpp"
#include "utils/log.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_members_last::LastMembers);

namespace tavik::commands::project_members_last {

namespace {

constexpr std::string_view kMembersLastLog = "tavik_app_lib::commands::project_members_last";
constexpr std::string_view kMembersLastLabel = "last Project Members list";

}  // namespace

std::optional<std::filesystem::path> last_members_path(const ProjectId& project) {
    return server::token_store::sibling_path("project-members-last-" + project.to_string() + ".json");
}

void keep(const ProjectId& project, const MembersAccount& account, const nlohmann::json& response) {
    const auto path = last_members_path(project);
    if (!path) return;
    std::expected<void, std::string> written;
    {
        // The one lock of every per-device waiting file; std::mutex is never
        // left poisoned by a holder that failed.
        std::lock_guard lock(device_waiting_file::LOCK);
        LastMembers record{account.account_id, account.server_origin, response};
        written = device_waiting_file::write(*path, record, false, kMembersLastLabel);
    }
    if (!written) {
        log::warn(kMembersLastLog, "could not keep the last Project Members list", {{"error", written.error()}});
    }
}

std::optional<nlohmann::json> last(const ProjectId& project, const MembersAccount& account) {
    const auto path = last_members_path(project);
    if (!path) return std::nullopt;
    std::expected<LastMembers, std::string> record;
    {
        std::lock_guard lock(device_waiting_file::LOCK);
        record = device_waiting_file::read<LastMembers>(*path, kMembersLastLabel);
    }
    if (!record) return std::nullopt;
    if (record->account_id != account.account_id || record->server_origin != account.server_origin) {
        return std::nullopt;
    }
    return std::move(record->response);
}

}  // namespace tavik::commands::project_members_last

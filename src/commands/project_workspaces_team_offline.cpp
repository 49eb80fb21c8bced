#include "commands/project_workspaces_team_offline.hpp"

#include <mutex>

namespace tavik::commands::project_workspaces_team_offline {

namespace {

struct TeamOfflineScript {
    std::mutex lock;
    std::function<std::optional<std::string>()> answer;
    std::size_t calls = 0;
};

TeamOfflineScript& team_offline_script() {
    static TeamOfflineScript script;
    return script;
}

}  // namespace

runtime::Task<std::optional<std::string>> send_waiting_edits(platform::AppHandle& /*app*/,
                                                             const project::project_sync_queue::Repository& /*repository*/,
                                                             const server::TavikServerClient& /*client*/,
                                                             const server::AccountBearer& /*bearer*/,
                                                             std::string /*team_id*/,
                                                             types::project_model::ProjectId /*project_id*/) {
    std::function<std::optional<std::string>()> answer;
    {
        std::lock_guard held(team_offline_script().lock);
        ++team_offline_script().calls;
        answer = team_offline_script().answer;
    }
    co_return answer ? answer() : std::nullopt;
}

namespace testing {
void script_waiting_edits(std::function<std::optional<std::string>()> answer) {
    std::lock_guard held(team_offline_script().lock);
    team_offline_script().answer = std::move(answer);
    team_offline_script().calls = 0;
}
std::size_t waiting_edit_calls() {
    std::lock_guard held(team_offline_script().lock);
    return team_offline_script().calls;
}
}  // namespace testing

}  // namespace tavik::commands::project_workspaces_team_offline

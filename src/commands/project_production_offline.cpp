#include "commands/project_production_offline.hpp"

#include <mutex>

namespace tavik::commands::project_production_offline {

namespace {

struct ProductionOfflineScript {
    std::mutex lock;
    std::function<std::optional<std::string>()> answer;
    std::size_t calls = 0;
};

ProductionOfflineScript& production_offline_script() {
    static ProductionOfflineScript script;
    return script;
}

}  // namespace

runtime::Task<WaitingEditsSent> send_waiting_edits(const server::TavikServerClient& /*client*/,
                                                   const server::AccountBearer& /*bearer*/,
                                                   types::project_model::ProjectId /*project_id*/) {
    std::function<std::optional<std::string>()> answer;
    {
        std::lock_guard held(production_offline_script().lock);
        ++production_offline_script().calls;
        answer = production_offline_script().answer;
    }
    co_return WaitingEditsSent{answer ? answer() : std::nullopt, std::nullopt};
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

#include "commands/local_agent/generation_models.hpp"
#include "utils/json/value.hpp"

#include "commands/local_agent/setup.hpp"
#include "commands/local_agent/status.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"

namespace tavik::commands::local_agent {

runtime::Task<std::vector<LocalGenerationModel>> local_agent_generation_models() {
    co_return std::vector<LocalGenerationModel>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "local_agent_generation_models",
                           &local_agent_generation_models));
    each(ipc::bind_command(dispatcher, "local_agent_status", &local_agent_status, ipc::arg::app("app")));
    each(ipc::bind_command(dispatcher, "local_agent_install", &local_agent_install, ipc::arg::app("app"),
                           ipc::arg::json<LocalProvider>("provider")));
    each(ipc::bind_command(dispatcher, "local_agent_login", &local_agent_login, ipc::arg::app("app"),
                           ipc::arg::json<LocalProvider>("provider"), ipc::arg::optional<std::string>("locale")));
    each(ipc::bind_command(dispatcher, "local_agent_cancel_login", &local_agent_cancel_login, ipc::arg::app("app"),
                           ipc::arg::json<LocalProvider>("provider")));
    each(ipc::bind_command(dispatcher, "local_agent_logout", &local_agent_logout, ipc::arg::app("app"),
                           ipc::arg::json<LocalProvider>("provider")));
    each(ipc::bind_command(dispatcher, "local_agent_submit_code", &local_agent_submit_code,
                           ipc::arg::json<std::string>("code")));
    each(ipc::bind_command(dispatcher, "local_agent_models", &local_agent_models, ipc::arg::app("app"),
                           ipc::arg::json<LocalProvider>("provider")));
    return each.result();
}

}  // namespace tavik::commands::local_agent

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::local_agent::LocalGenerationModel);

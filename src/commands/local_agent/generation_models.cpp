#include "commands/local_agent/generation_models.hpp"
#include "utils/json/value.hpp"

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
    return each.result();
}

}  // namespace tavik::commands::local_agent

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::local_agent::LocalGenerationModel);

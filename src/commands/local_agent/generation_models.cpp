#include "commands/local_agent/generation_models.hpp"
#include "utils/json/value.hpp"

#include "ipc/bind.hpp"

namespace tavik::commands::local_agent {

runtime::Task<std::vector<LocalGenerationModel>> local_agent_generation_models() {
    co_return std::vector<LocalGenerationModel>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "local_agent_generation_models",
                             &local_agent_generation_models);
}

}  // namespace tavik::commands::local_agent

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::local_agent::LocalGenerationModel);

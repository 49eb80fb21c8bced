#pragma once
// Local image generation models that an agent provider offers. No provider
// offers one, so the list is always empty.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_agent {

struct LocalGenerationModel {
    std::string id;
    std::string provider;  // the provider's name
    std::string kind;
    std::string label;
    std::vector<std::string> sizes;
    std::string billing;
    std::uint32_t max_reference_images = 0;
};

runtime::Task<std::vector<LocalGenerationModel>> local_agent_generation_models();

// Binds local_agent_generation_models, local_agent_status and the setup
// commands (install, sign-in, sign-out, code, models).
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_agent

template <>
struct tavik::json::Codec<tavik::commands::local_agent::LocalGenerationModel>
    : tavik::json::Record<tavik::commands::local_agent::LocalGenerationModel,
                          "LocalGenerationModel"> {
    using T = tavik::commands::local_agent::LocalGenerationModel;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"provider">(&T::provider),
        field<"kind">(&T::kind),
        field<"label">(&T::label),
        field<"sizes">(&T::sizes),
        field<"billing">(&T::billing),
        field<"max_reference_images">(&T::max_reference_images),
    };
};

// Compiled once, in generation_models.cpp.
TAVIK_JSON_EXTERN(tavik::commands::local_agent::LocalGenerationModel);

#include "commands/metal_preview/program_live.hpp"

#include "ipc/bind.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::program {

void release_program_color_baseline(std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id) {
    state->release_program_color_baseline(baseline_id);
}

void release_program_spatial_baseline(std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id) {
    state->release_program_spatial_baseline(baseline_id);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    for (const auto& [name, body] : {std::pair{"release_program_color_baseline", &release_program_color_baseline},
                                     std::pair{"release_program_spatial_baseline", &release_program_spatial_baseline}}) {
        if (auto bound = ipc::bind_command(dispatcher, name, body,
                                           ipc::arg::state<preview::MetalPreviewState>("metalState"),
                                           ipc::arg::json<std::uint64_t>("baselineId"));
            !bound) {
            return bound;
        }
    }
    return {};
}

}  // namespace tavik::commands::metal_preview::program

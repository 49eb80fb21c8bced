#pragma once
// The end of a live colour or spatial gesture on the Program monitor: the
// page releases the baseline it started with. A stale id leaves a newer
// gesture's baseline in place; before the monitor exists nothing happens.

#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::program {

void release_program_color_baseline(std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id);
void release_program_spatial_baseline(std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id);

// Binds release_program_color_baseline and release_program_spatial_baseline.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::program

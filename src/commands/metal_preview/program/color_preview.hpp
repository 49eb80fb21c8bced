#pragma once
// Registers the Program monitor's live colour preview commands (preview/monitors/program/color_preview.hpp).

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::metal_preview::program::color_preview {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::program::color_preview

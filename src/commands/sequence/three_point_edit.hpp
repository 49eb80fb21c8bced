#pragma once
// The `resolve_three_point_edit` IPC command: the page's marks in, the
// placement out (null when none is possible). Needs no open project.

#include <optional>

#include "edit/three_point.hpp"
#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence {

std::optional<edit::three_point::ThreePointPlacement> resolve_three_point_edit(
    edit::three_point::ThreePointMarks marks);

// Binds `resolve_three_point_edit` to its row.
Result<void> register_three_point_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence

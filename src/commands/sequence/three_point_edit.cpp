#include "commands/sequence/three_point_edit.hpp"

#include "ipc/bind.hpp"

namespace tavik::commands::sequence {

std::optional<edit::three_point::ThreePointPlacement> resolve_three_point_edit(
    edit::three_point::ThreePointMarks marks) {
    return edit::three_point::resolve_three_point(marks);
}

Result<void> register_three_point_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "resolve_three_point_edit", &resolve_three_point_edit,
                             ipc::arg::json<edit::three_point::ThreePointMarks>("marks"));
}

}  // namespace tavik::commands::sequence

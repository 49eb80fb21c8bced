#pragma once
// The IPC commands that walk a window's undo history: `undo`, `redo`,
// `undo_to_index` and `get_undo_history`. Each takes the history lock, then
// the project lock for writing; dirty marks are set after both are released.

#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence_undo {

runtime::Task<Result<ipc::JsonText>> undo(std::shared_ptr<state::ProjectSession> session);
runtime::Task<Result<ipc::JsonText>> redo(std::shared_ptr<state::ProjectSession> session);
runtime::Task<Result<ipc::JsonText>> undo_to_index(std::shared_ptr<state::ProjectSession> session,
                                                   std::uint64_t target_index);
runtime::Task<Result<ipc::JsonText>> get_undo_history(std::shared_ptr<state::ProjectSession> session);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence_undo

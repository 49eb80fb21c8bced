#pragma once
// What every handler of the sequence editor returns: the inverse commands
// that undo its change (applied first to last), or the refusal.

#include <expected>
#include <string>
#include <vector>

#include "edit/edit_command_kinds.hpp"
#include "base/error.hpp"

namespace tavik::state::editor {

using commands::edit::EditCommand;
using InverseList = std::vector<EditCommand>;
using EditOutcome = std::expected<InverseList, TavikError>;

// An `EditRejected` refusal, for `return rejected("…");` in handlers.
std::unexpected<TavikError> rejected(std::string message);

}  // namespace tavik::state::editor

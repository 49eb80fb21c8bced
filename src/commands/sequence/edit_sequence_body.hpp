#pragma once
// The body of `edit_sequence`: the ordinary edit through one transaction,
// nesting, and the undo-group bookends. `edit_sequence` calls it directly.

#include "commands/sequence/edit_sequence.hpp"

namespace tavik::commands::sequence {

runtime::Task<Result<EditResult>> run_edit_sequence(EditRequest request, const log::Span& span);

// Binds the sequence commands and the deletion commands (`edit_sequence`
// itself is bound by register_commands).
Result<void> register_sequence_module(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence

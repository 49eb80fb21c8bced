#pragma once
// The edit command at the boundary: the `edit_sequence` IPC command, the
// `EditResult` reply it (and undo/redo) answers with, and commands written
// under a key or as a list.
//
// The command calls the edit transaction (history, journal, the sequence
// editor) directly: run_edit_sequence() in edit_sequence_body. A test puts a
// stand-in body behind the same boundary with bind_edit_sequence().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "edit/edit_command.hpp"
#include "commands/sequence/commands.hpp"
#include "sequence/tracks_delta.hpp"
#include "base/error.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "state/timeline_action.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/log_span.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::commands::sequence";

// The outcome of an edit, undo or redo as the page receives it.
struct EditResult {
    bool success = false;
    std::optional<types::Sequence> sequence;  // written as null when none
    std::optional<std::uint64_t> sequence_revision;
    std::vector<utils::Uuid> affected_clips;
    std::optional<std::vector<types::MediaItem>> media_items;
    // The tracks that changed, when the edit could bound them.
    std::optional<SequenceTracksDelta> delta;
};

// Compact text in the reply's key order; "JSON error: …" when a value cannot
// be written.
Result<std::string> write_edit_result(const EditResult& result);

// The journal's entries and their JSON forms live with the journal.
using state::read_timeline_edit;
using state::TimelineEdit;
using state::write_timeline_edit;

// Stores the written command under `key`, replacing what was there; on a
// writer failure nothing is stored.
json::Result<void> write_command_under(nlohmann::json& object, std::string_view key,
                                       const edit::EditCommand& command);
// The commands as an array in list order; the first failure abandons it.
json::Result<nlohmann::json> write_command_list(std::span<const edit::EditCommand> commands);

// What the page asked for, handed to the edit transaction.
struct EditRequest {
    std::shared_ptr<state::ProjectSession> session;
    edit::EditCommand command;
    std::optional<bool> transient;
    std::optional<bool> return_sequence;
    std::optional<utils::Uuid> sequence_id;
};

// A body for the command's boundary: what run_edit_sequence() is in the
// app, a stand-in in a test. The span is the call's log context: events of
// the edit are logged through it.
using EditTransaction =
    std::function<runtime::Task<Result<EditResult>>(EditRequest request, const log::Span& span)>;

// Binds `edit_sequence`'s row to the boundary (arguments, span, reply) around
// `transaction` instead of the app's transaction; an empty one answers the
// command registry's "not available yet" error.
Result<void> bind_edit_sequence(ipc::CommandDispatcher& dispatcher, EditTransaction transaction);

// The command as the app binds it: the boundary around run_edit_sequence().
runtime::Task<Result<ipc::JsonText>> edit_sequence(std::shared_ptr<state::ProjectSession> session,
                                                   edit::EditCommand command,
                                                   std::optional<bool> transient,
                                                   std::optional<bool> return_sequence,
                                                   std::optional<utils::Uuid> sequence_id);

}  // namespace tavik::commands::sequence

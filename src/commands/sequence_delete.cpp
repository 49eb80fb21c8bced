#include "commands/sequence_delete.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "sequence/history_actions.hpp"
#include "sequence/journal_records.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::sequence_delete {

namespace {

namespace history_actions = sequence::history_actions;

std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

runtime::Task<ipc::Answer> inspect_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!id) co_return ipc::message_failure(id.error().message);
    co_return ipc::to_answer(co_await inspect_sequence_delete(std::move(*session), std::move(*id)));
}

runtime::Task<ipc::Answer> delete_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!id) co_return ipc::message_failure(id.error().message);
    auto active = co_await delete_sequence(std::move(*session), std::move(*id));
    if (!active) co_return ipc::error_failure(active.error());
    if (!*active) co_return ipc::null_answer();
    co_return ipc::json_answer(nlohmann::json((*active)->to_string()));
}

}  // namespace

NestedUsage nested_usage(const types::ProjectState& project, const utils::Uuid& sequence_id) {
    NestedUsage usage;
    for (const types::Sequence& sequence : project.sequences) {
        if (sequence.id == sequence_id) continue;
        std::size_t count = 0;
        for (const types::Track& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* nested = item.get_if<types::clip::NestedClip>();
                if (nested && nested->sequence_ref == sequence_id) ++count;
            }
        }
        if (count > 0) {
            usage.count += count;
            usage.names.push_back(sequence.name);
        }
    }
    return usage;
}

runtime::Task<Result<SequenceDeleteInspection>> inspect_sequence_delete(std::shared_ptr<state::ProjectSession> session,
                                                                        std::string sequence_id) {
    const auto id = utils::Uuid::parse(sequence_id);
    if (!id) co_return rejected(fmt::format("Invalid sequence ID: {}", sequence_id));
    auto project = co_await session->state().project.project.read();
    bool found = false;
    for (const types::Sequence& s : project->sequences) found = found || s.id == *id;
    if (!found) co_return rejected(fmt::format("Sequence {} not found", sequence_id));
    NestedUsage usage = nested_usage(*project, *id);
    co_return SequenceDeleteInspection{usage.count, std::move(usage.names), project->active_sequence_id == *id};
}

runtime::Task<Result<std::optional<utils::Uuid>>> delete_sequence(std::shared_ptr<state::ProjectSession> session,
                                                                  std::string sequence_id) {
    const auto id = utils::Uuid::parse(sequence_id);
    if (!id) co_return rejected(fmt::format("Invalid sequence ID: {}", sequence_id));
    state::app::AppState& app = session->state();
    sequence::SequenceEdit edit = co_await sequence::SequenceEdit::begin_project(app);
    const auto& sequences = edit.project().sequences;
    const auto it = std::find_if(sequences.begin(), sequences.end(),
                                 [&](const types::Sequence& s) { return s.id == *id; });
    // Nothing to delete: the answer is the active sequence as it is, and
    // dropping the transaction changes nothing.
    if (it == sequences.end()) co_return edit.project().active_sequence_id;
    const std::size_t index = static_cast<std::size_t>(it - sequences.begin());
    const std::optional<utils::Uuid> active_before = edit.project().active_sequence_id;
    std::optional<types::Sequence> removed;
    (void)edit.apply_project([&](types::ProjectState& project) -> Result<void> {
        auto& list = project.sequences;
        removed = std::move(list[index]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
        if (project.active_sequence_id == *id) {
            if (index < list.size()) {
                project.active_sequence_id = list[index].id;
            } else if (!list.empty()) {
                project.active_sequence_id = list.back().id;
            } else {
                project.active_sequence_id.reset();
            }
        }
        return {};
    });
    std::vector<state::UndoAction> redo;
    redo.push_back(history_actions::remove_sequence(*id));
    std::vector<state::UndoAction> undo;
    undo.push_back(history_actions::insert_sequence(active_before, index, std::move(*removed)));
    // Its own entry even inside an open group, as it always was.
    edit.record([&](state::app::AppState& a,
                    const types::ProjectState& project) { sequence::journal::push_delete(a, project, *id); },
                "Delete Sequence", std::move(redo), std::move(undo), sequence::SequenceEdit::Grouping::own_entry);
    const std::optional<utils::Uuid> active = edit.project().active_sequence_id;
    edit.mark_after(sequence::DirtyMark::project_header);
    edit.mark_after(sequence::DirtyMark::meta);
    co_await std::move(edit).commit_project(sequence::Bump::after_release);
    co_return active;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto done = ipc::register_async_handler(dispatcher, "inspect_sequence_delete", &inspect_call); !done) {
        return done;
    }
    return ipc::register_async_handler(dispatcher, "delete_sequence", &delete_call);
}

}  // namespace tavik::commands::sequence_delete

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::sequence_delete::SequenceDeleteInspection);

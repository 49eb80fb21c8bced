#include "commands/sequence_undo/sequence_undo.hpp"

#include <algorithm>

#include "media/bin_state.hpp"
#include "commands/project/file_move.hpp"
#include "sequence/sequence_edit.hpp"
#include "sequence/undo/apply.hpp"
#include "sequence/undo/rebase.hpp"
#include "sequence/undo/undo_support.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"

template <>
struct tavik::json::Codec<tavik::state::UndoHistoryEntry>
    : tavik::json::Record<tavik::state::UndoHistoryEntry, "UndoHistoryEntry"> {
    using E = tavik::state::UndoHistoryEntry;
    static constexpr auto fields = std::tuple{
        field<"label">(&E::label),
        field<"timestamp_ms">(&E::timestamp_ms),
    };
};
template <>
struct tavik::json::Codec<tavik::state::UndoHistory>
    : tavik::json::Record<tavik::state::UndoHistory, "UndoHistory"> {
    using H = tavik::state::UndoHistory;
    static constexpr auto fields = std::tuple{
        field<"entries">(&H::entries),
        field<"current">(&H::current),
    };
};

namespace tavik::commands::sequence_undo {

namespace {

using state::app::AppState;

constexpr std::string_view kAgentTurn =
    "agent_turn_in_progress: The agent is still editing; undo or redo once it finishes";

Result<ipc::JsonText> answer(const sequence::EditResult& result) {
    auto text = sequence::write_edit_result(result);
    if (!text) return std::unexpected(std::move(text.error()));
    return ipc::JsonText{std::move(*text)};
}

enum class Walk { undo, redo, jump };

// Everything after a successful replay. The replay changed the project, so
// its counters, the version and the dirty marks follow even when recording,
// answering or persisting fails afterwards; else the change would never be
// saved. The first such failure is the answer.
struct Replayed {
    ApplyOutcome outcome;
    Result<sequence::EditResult> result;
};

runtime::Task<Result<ipc::JsonText>> replay(std::shared_ptr<state::ProjectSession> session, Walk walk,
                                            std::size_t target) {
    AppState& app = session->state();
    std::optional<Replayed> done;
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::take(app);
        state::UndoStack* stack = &locks.history();
        const std::size_t current = stack->current();
        if (walk == Walk::undo) target = current == 0 ? 0 : current - 1;
        if (walk == Walk::redo) target = current + 1;
        if (stack->group_open()) {
            // The first entry the step touches must lie inside the open group.
            const std::size_t touched = walk == Walk::jump ? std::min(current, target)
                                        : walk == Walk::undo ? (current == 0 ? 0 : current - 1)
                                                             : current;
            if (touched < stack->group_start()) co_return rejected(std::string(kAgentTurn));
        }
        if (walk == Walk::undo && current == 0) co_return rejected("Nothing to undo");
        if (walk == Walk::redo && current >= stack->size()) co_return rejected("Nothing to redo");
        if (walk == Walk::jump && target == current) {
            const types::ProjectState* project = co_await locks.read_project();
            auto result = make_result(*project, {}, false);
            if (!result) co_return std::unexpected(std::move(result.error()));
            co_return answer(*result);
        }
        const auto restore = [&] { stack->set_current(std::min(current, stack->size())); };
        auto steps = collect_undo_redo_actions(*stack, target, current);
        if (!steps) {
            restore();
            co_return std::unexpected(std::move(steps.error()));
        }
        if (steps->size() > 1) {
            const bool trash = std::any_of(steps->begin(), steps->end(), [](const StepActions& s) {
                return std::any_of(s.first.begin(), s.first.end(),
                                   [](const state::UndoAction& a) { return a.moves_trash(); });
            });
            if (trash) {
                restore();
                co_return rejected("File-delete history must be traversed one step at a time");
            }
        }

        types::ProjectState* project = co_await locks.write_project();
        const types::ProjectState before = *project;
        state::UndoActions combined;
        if (steps->size() == 1) {
            auto prepared = rebase::prepare_history(*project, steps->front().first, steps->front().second);
            if (!prepared) {
                restore();
                co_return std::unexpected(std::move(prepared.error()));
            }
            combined = std::move(*prepared);
        } else {
            types::ProjectState work = before;
            for (const StepActions& step : *steps) {
                auto prepared = rebase::prepare_history(work, step.first, step.second);
                if (!prepared) {
                    restore();
                    co_return std::unexpected(std::move(prepared.error()));
                }
                if (auto r = rebase::apply_memory_actions(work, *prepared); !r) {
                    restore();
                    co_return std::unexpected(std::move(r.error()));
                }
                combined.insert(combined.end(), std::make_move_iterator(prepared->begin()),
                                std::make_move_iterator(prepared->end()));
            }
        }
        auto outcome = apply_actions(*project, combined);
        if (!outcome) {
            restore();
            co_return std::unexpected(std::move(outcome.error()));
        }

        Result<void> recorded = rebase::record_applied(app, before, *project, combined);
        project->is_dirty = true;
        for (const utils::Uuid& id : outcome->changed_sequences) {
            for (auto& s : project->sequences) {
                if (s.id == id) ++s.version;
            }
        }
        app.bump_sequence_version();
        Result<sequence::EditResult> result = make_result(*project, {}, outcome->media_changed);
        if (recorded && result && (outcome->media_changed || outcome->bins_changed)) {
            if (auto persisted = co_await media::bin_state::persist(app, *project, "media-bin-undo-redo"); !persisted) {
                result = std::unexpected(std::move(persisted.error()));
            }
        }
        if (!recorded) result = std::unexpected(std::move(recorded.error()));
        done.emplace(Replayed{std::move(*outcome), std::move(result)});
    }  // the project lock, then the history lock

    co_await sequence::mark_dirty_after_apply(app, done->outcome);
    // A failed write is logged there; the dirty mark makes the next save write it.
    if (done->outcome.files_moved) co_await project::persist_media_index_after_move(app);
    if (!done->result) co_return std::unexpected(std::move(done->result.error()));
    co_return answer(*done->result);
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> undo(std::shared_ptr<state::ProjectSession> session) {
    co_return co_await replay(std::move(session), Walk::undo, 0);
}

runtime::Task<Result<ipc::JsonText>> redo(std::shared_ptr<state::ProjectSession> session) {
    co_return co_await replay(std::move(session), Walk::redo, 0);
}

runtime::Task<Result<ipc::JsonText>> undo_to_index(std::shared_ptr<state::ProjectSession> session,
                                                   std::uint64_t target_index) {
    co_return co_await replay(std::move(session), Walk::jump, static_cast<std::size_t>(target_index));
}

runtime::Task<Result<ipc::JsonText>> get_undo_history(std::shared_ptr<state::ProjectSession> session) {
    state::UndoHistory history;
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::take(session->state());
        history = locks.history().history_answer();
    }
    auto text = json::to_text(history);
    if (!text) co_return std::unexpected(TavikError::serialization("JSON error: " + text.error().message()));
    co_return ipc::JsonText{std::move(*text)};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    const auto session = ipc::arg::session("state");
    if (auto r = ipc::bind_command(dispatcher, "undo", &undo, session); !r) return r;
    if (auto r = ipc::bind_command(dispatcher, "redo", &redo, session); !r) return r;
    if (auto r = ipc::bind_command(dispatcher, "undo_to_index", &undo_to_index, session,
                                   ipc::arg::json<std::uint64_t>("targetIndex"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "get_undo_history", &get_undo_history, session);
}

}  // namespace tavik::commands::sequence_undo

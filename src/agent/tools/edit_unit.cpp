#include "agent/tools/edit_unit.hpp"

#include <utility>

#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools::edit_unit {

runtime::Task<EditUnit> EditUnit::open(std::shared_ptr<state::app::AppState> state, std::string label) {
    EditUnit unit;
    unit.state_ = std::move(state);
    auto snapshotting = change_verify::snapshot(*unit.state_);
    unit.snapshot_ = co_await std::move(snapshotting);
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::take(*unit.state_);
        state::UndoStack& history = locks.history();
        history.begin_sequence_group(std::move(label), std::nullopt);
        unit.mark_.at = history.mark().value_or(state::UndoMark{});
    }
    unit.mark_.steps.emplace();
    unit.open_ = true;
    co_return unit;
}

runtime::Task<Result<tools::Applied>> EditUnit::apply(executor::BuildStep build, platform::AppHandle& app,
                                                      bool staged) {
    change_verify::OwnStep own;
    auto applying = executor::apply_command_detailed(std::move(build), app, state_, staged, &own);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (own.read) mark_.steps->push_back(std::move(own));
    if (applied) ++landed_;
    co_return applied;
}

runtime::Task<void> EditUnit::close() {
    if (!open_) co_return;
    open_ = false;
    co_await tools::end_undo_group(*state_);
}

runtime::Task<TavikError> EditUnit::fail(platform::AppHandle* app, TavikError failure) {
    if (!open_) co_return failure;
    if (landed_ == 0) {
        co_await close();
        co_return failure;
    }
    auto rolling = change_verify::rollback(app, state_, std::move(mark_), snapshot_.writes,
                                           std::move(snapshot_.state));
    Result<void> rolled = co_await std::move(rolling);
    co_await close();
    if (rolled) co_return failure;
    co_return TavikError{error_kind::AgentToolRejected{failure.to_string() + "; " + rolled.error().to_string()}};
}

}  // namespace tavik::commands::agent_tools::edit_unit

#pragma once
// Several edit commands applied as one unit: one undo group, each command
// its own edit transaction, and, when one is refused, what the earlier ones
// changed is put back (change_verify::rollback) so a refused call changes
// nothing. Open the unit, apply every command through it, then close it or
// fail it.

#include <memory>
#include <string>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/tools.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::edit_unit {

class EditUnit {
public:
    // Takes the snapshot, opens the undo group `label` and notes where it
    // began.
    static runtime::Task<EditUnit> open(std::shared_ptr<state::app::AppState> state, std::string label);

    // executor::apply_command_detailed, with the step's boundaries noted so
    // the rollback can tell the unit's own steps from others' edits.
    runtime::Task<Result<tools::Applied>> apply(executor::BuildStep build, platform::AppHandle& app, bool staged);

    // Ends the undo group; what landed stays.
    runtime::Task<void> close();

    // Puts back what the unit's steps changed, ends the undo group and
    // answers `failure`, or, when others' edits landed in between and only
    // the unit's own steps could be reversed, `failure` with the rollback's
    // words appended.
    runtime::Task<TavikError> fail(platform::AppHandle* app, TavikError failure);

    // Whether any step has landed.
    bool changed() const { return landed_ > 0; }

private:
    std::shared_ptr<state::app::AppState> state_;
    change_verify::Snapshot snapshot_;
    change_verify::RollbackMark mark_;
    unsigned landed_ = 0;
    bool open_ = false;
};

}  // namespace tavik::commands::agent_tools::edit_unit

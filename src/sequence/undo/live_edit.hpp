#pragma once
// Closing live edits that lost their final command. A drag whose page
// reloaded or closed, or that has been idle beyond the bound, would keep the
// journal's live edit open and the save refusing for ever; instead its last
// transient command is committed as an ordinary edit: one journal "Edit"
// and one undo entry whose undo actions are the inverses captured when the
// drag began.

#include <chrono>
#include <cstddef>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::sequence_undo {

inline constexpr std::chrono::seconds kLiveEditIdleBound{10};

enum class LiveEditClose {
    all,   // the page reloaded or closed
    idle,  // only those idle beyond kLiveEditIdleBound
};

// Takes the undo lock, then the project lock (for reading), then the
// journal; commits the chosen live edits and returns how many. The undo
// entry a closed edit leaves is labelled with its last command's kind name.
// The sequences are marked dirty after the locks are released.
runtime::Task<Result<std::size_t>> close_live_edits(
    state::app::AppState& app_state, LiveEditClose which,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tavik::commands::sequence_undo

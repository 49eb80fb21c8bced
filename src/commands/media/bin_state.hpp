#pragma once
// Persisting the media-bin state of a project after a change that did not
// go through a save (an undo or redo of bin changes). The bins live in the
// project document, which the next save writes; a bin store of its own is a
// seam the bins install (and tests replace).

#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::bin_state {

using Persist = std::function<Result<void>(const types::ProjectState&, std::string_view reason)>;
Result<void> persist(const types::ProjectState& project, std::string_view reason);
void set_persist(Persist persist);

// The window's form: nothing to store for a window without a catalogue
// project id; Internal "Media Bin catalog is unavailable" while the local
// catalogue cannot be used; otherwise the store above.
runtime::Task<Result<void>> persist(state::app::AppState& state, const types::ProjectState& project,
                                    std::string reason);

}  // namespace tavik::commands::media::bin_state

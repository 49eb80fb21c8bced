#pragma once
// Removing a media item from the project: it leaves the media list, so
// clips that still refer to it lose their media. Refused while a clip uses
// the item unless forced. The removal reaches disk with the next save; the
// catalogue is not written here.

#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// Whether a media clip on some track of some sequence plays the item.
bool is_media_in_use(const utils::Uuid& media_id, std::span<const types::Sequence> sequences);

// "Remove from Project": an id no item has changes nothing and succeeds.
// Takes the undo history lock and then the document lock (not the
// lifecycle lock); the window's loaded media entry of the id goes too.
runtime::Task<Result<void>> remove_media_item_inner(state::app::AppState& state, std::string media_id, bool force);

runtime::Task<Result<void>> remove_media_item(std::shared_ptr<state::ProjectSession> session, std::string media_id,
                                              bool force);

Result<void> register_remove_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import

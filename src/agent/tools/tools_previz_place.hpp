#pragma once
// scene_place_shots: a scene's cameras become clips of the open sequence.
// Each chosen camera's shot page is written (and imported into the bin when
// it is not there yet), then placed on one track, the shots one after
// another with no gaps, each starting where the clip before actually ended.
// The answer lists the placed clips with the notes of the cut check run
// over the placed order. No undo group is opened here: inside an agent turn
// the turn's group holds every placement, so one undo takes them all back.
//
//   auto placing = place_shots(app, state, std::move(args), staged);
//   auto placed = co_await std::move(placing);

#include <memory>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_previz {

// {clips, end_sec, scene, track_id} with the script and staging notes.
// `staged` is the editing tools' flag, passed to every clip placement.
runtime::Task<Result<nlohmann::json>> place_shots(platform::AppHandle& app,
                                                  std::shared_ptr<state::app::AppState> state, PlaceArgs args,
                                                  bool staged);

}  // namespace tavik::commands::agent_tools::tools_previz

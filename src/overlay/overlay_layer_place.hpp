#pragma once
// Overlay layers laid over a clip of the active sequence: a graphic clip on a
// free video track above the clip (or on a new one just above the topmost
// video track), for exactly the clip's span. A text overlay's document is
// generated from its description and created as a new graphic; an HTML layer is a
// composition already in the media bin. Each placement is one undo step: the
// optional new track and the clip are recorded inside one undo group
// ("Add Text Overlay", "Add HTML Layer"), and the page hears of a new track
// through `sequence-updated`.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "overlay_layer.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::types {
struct Sequence;
}

namespace tavik::overlay_layer {

// A new video track, to be inserted at this track index.
struct NewVideoTrack {
    std::size_t index = 0;
    bool operator==(const NewVideoTrack&) const = default;
};

// Where a layer goes: an existing track or a new one, from the target
// clip's start for its length.
struct OverlayTarget {
    std::variant<utils::Uuid, NewVideoTrack> placement;
    double start_secs = 0;
    double duration_secs = 0;
    bool operator==(const OverlayTarget&) const = default;
};

// The first visible, unlocked video track after the clip's track with no
// clip overlapping its span (1 ms of tolerance at both ends), else a new
// track just after the last video track. AgentToolRejected "no clip {} in
// the active sequence", "clip {} is not on a video track".
Result<OverlayTarget> target(const types::Sequence& sequence, const utils::Uuid& clip_id);

// "Text Overlay " and the first 32 characters, trimmed, of the first item
// that is not a system note (of the first item when all are).
std::string name(const OverlayTextSpec& spec);

// One edit on the session's active sequence: an empty video track with a
// fresh id at `index`, then `sequence-updated`. AgentToolRejected
// "timeline edit failed: {}" with the edit's error. `staged` is passed on
// to the agent's edit path.
runtime::Task<Result<utils::Uuid>> add_video_track(platform::AppHandle& app,
                                                   std::shared_ptr<state::ProjectSession> session, std::size_t index,
                                                   bool staged);

// A placed text overlay: its ids and the JSON object (compact text) that
// the graphic creation answered, with `track_id` added.
struct PlacedOverlay {
    OverlayLayerResult result;
    std::string object;
};

// The overlay document of `spec`, drawn into the target clip's length and
// the sequence's size, created as a graphic and placed over the clip inside
// the undo group "Add Text Overlay". Everything that can fail before a
// change fails first (the clip id, the sequence, the target, the document).
// Inside the group a failure keeps what was done (a new track) and closes
// the group; Internal "the overlay was not placed: {}" when the graphic
// creation answered without string media and clip ids.
runtime::Task<Result<PlacedOverlay>> place_overlay(platform::AppHandle& app,
                                                   std::shared_ptr<state::ProjectSession> session,
                                                   OverlayTextSpec spec, std::string clip_id_text, bool staged);

// `create_overlay_layer`.
runtime::Task<Result<OverlayLayerResult>> create_overlay_layer(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               OverlayTextSpec spec, std::string clip_id);

// `create_html_overlay_layer`: the composition `Graphics/<name>.html` of
// the project, which must be in the media bin, have the sequence's size and
// last at least the clip's length, placed over the clip inside the undo
// group "Add HTML Layer".
runtime::Task<Result<OverlayLayerResult>> create_html_overlay_layer(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session,
                                                                    std::string path, std::string clip_id);

// The answer of an agent tool: its text and whether it is an error.
struct ToolAnswer {
    std::string text;
    bool is_error = false;
    bool operator==(const ToolAnswer&) const = default;
};

// The agent tool `create_text_overlay`: CreateTextOverlayArgs from the
// argument text, placed as place_overlay does. On success the placement
// object's compact JSON; on failure {"error": …} with the error flag
// ("invalid args for create_text_overlay: {}" when the arguments do not read,
// else the error's display text).
runtime::Task<ToolAnswer> run_create_text_overlay(platform::AppHandle& app,
                                                  std::shared_ptr<state::ProjectSession> session,
                                                  std::string argument_text, bool staged);

// Binds create_overlay_layer, create_html_overlay_layer and the commands of
// overlay layer state (get_overlay_layer, resolve_overlay_spec,
// update_overlay_layer).
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::overlay_layer

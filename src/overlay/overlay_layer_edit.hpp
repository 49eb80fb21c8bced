#pragma once
// Overlay layers edited through the clip that shows them: which graphic a
// clip shows, the overlay's description read back from its document with the values
// it resolves to for the document's frame, the document redrawn from an
// edited description, and the overlay text update that redraws an overlay's
// document through the graphic edit transaction.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graphics/track/graphic_edit_transaction.hpp"
#include "ipc/answer.hpp"
#include "overlay_layer.hpp"
#include "overlay_layer_document.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::overlay_layer_edit {

// A description with every optional value filled in for one frame (JSON codec in
// "overlay_layer_edit_json.hpp").
struct OverlayResolved {
    overlay_layer::OverlayAnchor anchor;  // the description's, or the default box
    overlay_layer::OverlayStyle style;    // every field set
    overlay_layer::OverlayLayout layout;  // align, max_width and spacing set
    std::vector<std::string> appear_tc;   // "HH:MM:SS:FF" per item at the description's rate
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    bool operator==(const OverlayResolved&) const = default;
};

// What the editor panel shows of one overlay clip.
struct OverlayLayerState {
    utils::Uuid media_id;
    overlay_layer::OverlayTextSpec spec;
    OverlayResolved resolved;
    bool operator==(const OverlayLayerState&) const = default;
};

// The beats' timing, the anchor or default box, the resolved style and the
// layout with its defaults (auto, the document's bubble width as a share of
// the frame, 1). Only the timing is checked: its errors are beats' own.
Result<OverlayResolved> resolve(const overlay_layer::OverlayTextSpec& spec,
                                const overlay_layer_document::OverlayCanvas& frame);

// `resolve_overlay_spec`: resolve for a frame of that size and length.
// EditRejected "an overlay frame must have a size and a length, got {}x{}
// for {}s" for a zero size or a length that is not a finite number above 0.
Result<OverlayResolved> resolve_overlay_spec(overlay_layer::OverlayTextSpec spec, std::uint32_t width,
                                             std::uint32_t height, double duration_secs);

// The layer state of a graphic's document: none when it is no text overlay;
// EditRejected "not a graphic document" without a composition contract.
Result<std::optional<OverlayLayerState>> layer_state(const utils::Uuid& media_id, std::string_view document_text);

// The overlay document redrawn from `spec` in the document's own frame
// (size and length kept). EditRejected "this graphic is not a text overlay",
// "not a graphic document"; the generator's errors pass on.
Result<std::string> redraw(std::string_view document_text, const overlay_layer::OverlayTextSpec& spec);

struct ClipGraphic {
    utils::Uuid media_id;
    std::string path;  // the graphic's file
};

// The graphic that the first media clip with that id (over all sequences)
// shows. EditRejected "no clip {} on a timeline" when no media clip has the
// id, "clip {} does not show a graphic" when its media item is missing or is
// not an HTML graphic. Reads only.
Result<ClipGraphic> clip_graphic(const types::ProjectState& project, const utils::Uuid& clip_id);

// The overlay's layer state (JSON) read from a graphic's document; none when
// the document is no text overlay.
using LayerState =
    std::function<Result<std::optional<ipc::JsonText>>(const utils::Uuid& media_id, std::string_view text)>;

// `update_overlay_layer`: the document of the overlay that `clip_id` shows,
// redrawn by `redraw` (the new overlay text bound in) as one undoable edit labelled
// "Edit Text Overlay", forked for this clip when others show it too. Answers
// {"edit": the edit's result, "layer": the layer state of the document as
// now written}. The overlay code supplies `redraw` and `layer_state` when it
// binds the command.
runtime::Task<Result<ipc::JsonText>> update_overlay_layer(std::shared_ptr<state::ProjectSession> session,
                                                          utils::Uuid clip_id, graphic_edit::TextEdit redraw,
                                                          LayerState layer_state);

// `get_overlay_layer`: the layer state of the graphic the clip shows, or
// none when that graphic is no text overlay. The file is read after the
// project lock is released.
runtime::Task<Result<std::optional<OverlayLayerState>>> get_overlay_layer(std::shared_ptr<state::ProjectSession> session,
                                                                          utils::Uuid clip_id);

// Binds get_overlay_layer, resolve_overlay_spec and update_overlay_layer
// (with redraw and layer_state).
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::overlay_layer_edit

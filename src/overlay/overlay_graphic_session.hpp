#pragma once
// Edit-session copies of HTML overlay documents: a text overlay turned into
// an editable HTML document in the project's Graphics folder before anything
// enters the Media Bin. A copy is discarded when the user gives up, or
// promoted into the Media Bin by its first patch.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "overlay_graphic.hpp"
#include "overlay_layer.hpp"
#include "runtime/runtime.hpp"

namespace tavik::overlay_graphic {

// The document of `spec` for a frame of width × height and `duration_secs`,
// marked editable, its elements addressed and the session mark in its head.
// The generator's and the address writer's refusals; touches nothing.
Result<std::string> session_document(const overlay_layer::OverlayTextSpec& spec, std::uint32_t width,
                                     std::uint32_t height, double duration_secs);

// `materialize_overlay_spec`: session_document written to a new
// ".tavik-overlay-session-<uuid>.html" in Graphics (made when missing), and
// its state. A copy whose state cannot be read is removed again.
runtime::Task<Result<OverlayGraphicDocument>> materialize_overlay_spec(std::shared_ptr<state::ProjectSession> session,
                                                                       overlay_layer::OverlayTextSpec spec,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       double duration_secs);

// `discard_materialized_overlay_spec`: removes the copy at `path` when its
// name's session id is `media_id` and its text still carries the mark and has
// `revision`. Nothing there: done. EditRejected "not an HTML edit session"
// (checked on the name before the file is looked at) or "HTML edit session
// changed after opening" (the file stays).
runtime::Task<Result<void>> discard_materialized_overlay_spec(std::shared_ptr<state::ProjectSession> session,
                                                              std::string path, std::string media_id,
                                                              std::string revision);

}  // namespace tavik::overlay_graphic

#pragma once
// A whole timeline-language document as a new, separate project.
//
// Reading is two calls: `ast_to_project_unconformed` turns the tree into a
// project whose clip times are exactly as written and which holds only what
// the text can say; `finish_ast_import` completes it (the sidecar merge, then
// every clip's position snapped to its sequence's frame grid). What a caller
// restores in between (sequence ids, caption files, media state) is its own.
//
//   auto project = ast_to_project_unconformed(file);   // or a BridgeError
//   finish_ast_import(*project, &sidecar);             // or nullptr: no sidecar

#include <vector>

#include "bridge/bridge_error.hpp"
#include "taviklang/ast/document.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "types/settings.hpp"

namespace tavik::bridge {

// The first error (of an id, an asset name collision, a track, a clip, a
// caption block) ends the conversion and nothing of the project is kept.
BridgeResult<types::ProjectState> ast_to_project_unconformed(const taviklang::ast::TavikFile& file);

namespace sidecar {
struct AppMeta;
}

// Merges the sidecar when one is given, then conforms every clip of every
// sequence with a usable rate: each in and out point to the nearest frame, a
// clip starting before the previous clip's end starts there, and a clip left
// without length lasts one frame. Source points, transitions and keyframes
// are left alone. Cannot fail.
void finish_ast_import(types::ProjectState& project, const sidecar::AppMeta* sidecar);

// The sequence "Main" that holds the top-level tracks (and captions), in the
// project's default format.
types::Sequence main_sequence(const types::ProjectSettings& settings, std::vector<types::Track> tracks);

// Clips from older files kept colour corrections and crops as separate
// video effects: folds those into the clip's grade and transform.
void migrate_absorbed_color_effects(types::ProjectState& project);

}  // namespace tavik::bridge

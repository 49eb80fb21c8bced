#pragma once
// A whole project as one timeline-language document: the project block, the
// media as assets, the sequences as top-level tracks or `sequence` blocks
// (each written at its own frame rate), and the main sequence's captions.
//
//   auto file = project_to_ast_inner(project, true, false);   // one file
//   taviklang::printer::print(*file);

#include <span>

#include "bridge/asset_blocks.hpp"
#include "bridge/bridge_error.hpp"
#include "taviklang/ast/document.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"

namespace tavik::bridge {

// The main sequence is the active one, or the first when none is active or
// the active id names none. With `inline_main` its tracks are the document's
// top-level tracks; every other sequence (all of them without the flag) is a
// `sequence` block, in project order, the main one first with `active_first`.
// The first error of any sequence ends the conversion.
BridgeResult<taviklang::ast::TavikFile> project_to_ast_inner(const types::ProjectState& project, bool inline_main,
                                                            bool active_first);

// The single-file form of a legacy save: every sequence as a block, the main
// one first, when some nested clip refers to the main sequence (so it keeps
// an id to be referred to by) or when the main sequence's rate or frame size
// differ from the project's defaults (which top-level tracks are read back
// with); else the main sequence at the top level.
BridgeResult<taviklang::ast::TavikFile> project_to_ast_for_legacy_save(const types::ProjectState& project);

// The caller has set the sequence rate (with_sequence_fps).
BridgeResult<taviklang::ast::SequenceBlock> sequence_to_ast(const types::Sequence& sequence,
                                                            std::span<const types::MediaItem> media_items,
                                                            const AssetNames& asset_names);

// The index of the main sequence; none without sequences.
std::optional<std::size_t> main_sequence_index(const types::ProjectState& project);

}  // namespace tavik::bridge

#pragma once
// The caption document commands: a sequence's caption documents, the files
// inside a document, a file's layers and their cues, the document's styles
// and a file's format. Every change of a document's contents raises its
// `document_version`, except moving or resizing a cue's box.
//
// Objects the commands create (documents, layers, cues) get name-based ids
// derived from the command and what already exists, so replaying a recorded
// command on the same sequence (redo, a peer's replay) makes the same ids
// and later commands that name them still find them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Applies one caption document command; any other kind is an `Internal` error.
EditOutcome dispatch_subtitle(types::Sequence& sequence, const EditCommand& command);

namespace caption_doc_ops {

// Lookups in stored order, first match; ids hyphenated lower-case in the
// messages.
// "Caption document not found: {}".
std::expected<std::size_t, TavikError> find_doc_idx(const types::Sequence& sequence,
                                                    const utils::Uuid& document_id);
// Document, then "Caption file not found: {}", then "Caption layer not found: {}".
std::expected<types::caption::CaptionLayer*, TavikError> find_layer_mut(types::Sequence& sequence,
                                                                       const utils::Uuid& document_id,
                                                                       const utils::Uuid& file_id,
                                                                       const utils::Uuid& layer_id);
// Every file and layer of the document: "Caption cue not found: {}".
std::expected<types::caption::CaptionCue*, TavikError> find_cue_mut(types::Sequence& sequence,
                                                                   const utils::Uuid& document_id,
                                                                   const utils::Uuid& cue_id);
// Adds 1 to the document's version; an unknown id changes nothing.
void bump_doc(types::Sequence& sequence, const utils::Uuid& document_id);

// The cue's text with its first placement moved to the point the margins
// (x, y) name: ASS script pixels (y measured up from the bottom) for an ASS
// file, else percent of the play resolution. With `cue_local_time_secs` a
// \move is shifted so that it passes the point at that time into the cue;
// without, only a \pos is rewritten. None when there is nothing to rewrite.
std::optional<std::string> rewrite_ass_position_for_drag(const types::caption::CaptionDocument& document,
                                                         const utils::Uuid& cue_id, double x, double y,
                                                         std::optional<double> cue_local_time_secs);

}  // namespace caption_doc_ops

}  // namespace tavik::state::editor

#pragma once
// Caption documents written as the timeline language's caption blocks. A
// block is a reduced view: the cues of the active file, the first style as
// the block's style and each cue's differences from it. The complete
// document travels in the captions folder beside the text.
//
//   with_sequence_fps(24.0, [&] { return document_to_block(document); });
//   // entries on the 24 fps grid are written as "48f@24"

#include "taviklang/ast/document.hpp"
#include "types/caption/document.hpp"

namespace tavik::bridge {

// Reads the thread's sequence rate for the entry times; never fails.
taviklang::ast::CaptionBlock document_to_block(const types::caption::CaptionDocument& document);

// Only what differs between the two styles; ids, names, the family, the
// secondary colour, scales, angle, border style, margins and encoding are
// not compared.
taviklang::ast::TextStyle style_diff(const types::caption::CaptionStyle& style,
                                     const types::caption::CaptionStyle& base);

// The column of an alignment as the text form's alignment: left, centre or
// right, whatever its row.
taviklang::ast::TextAlign caption_column(types::caption::AssAlignment alignment);

// One extra outline of a caption style as an outer stroke of the text form.
taviklang::ast::TextStroke extra_outline_to_ast(const types::clip::TextStroke& outline);

}  // namespace tavik::bridge

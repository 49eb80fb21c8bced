#pragma once
// Caption blocks of the timeline language read back as caption documents:
// one file with one layer holding the entries, the block's style as the
// first style and one further style for each distinct entry look. What the
// text does not identify (the file, its layer, every cue and added style)
// gets a new random id, so two readings of one text differ in those ids.

#include <vector>

#include "taviklang/ast/document.hpp"
#include "types/caption/document.hpp"

namespace tavik::bridge {

// Never fails; a block `id` that is not a UUID keeps the new document id.
types::caption::CaptionDocument document_from_block(const taviklang::ast::CaptionBlock& block);

// One cue; an entry with its own style keys shares an equal style of
// `styles` or appends one. `styles` must hold the block's style first.
types::caption::CaptionCue cue_from_entry(const taviklang::ast::CaptionEntry& entry,
                                          std::vector<types::caption::CaptionStyle>& styles);

// The keys present in `text_style` applied onto `style`; the font, weight,
// line height, outline position, shadow colour and blur, padding and text
// alignment are not applied here.
void apply_text_style(types::caption::CaptionStyle& style, const taviklang::ast::TextStyle& text_style);

}  // namespace tavik::bridge

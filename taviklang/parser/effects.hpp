#pragma once
// Readers of the video effect blocks and of the keying blocks only a clip
// holds. Numbers are kept as written; an unknown key is skipped, an unknown
// word falls back as its field says, and only a number that does not read
// fails.
//
//   if (auto effect = read_effect(item)) { … }   // item is one of the 22 blocks

#include <optional>

#include "taviklang/ast/clip_ops.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::parser {

// The effect of one of the 22 effect blocks; nothing for any other node.
std::optional<BuildResult<ast::Effect>> read_effect(const ParseNode& node);

// Appends the effect when `node` is an effect block; false when it is none.
// `status` receives the reader's error.
bool append_effect(std::vector<ast::Effect>& effects, const ParseNode& node,
                   std::expected<void, error::TavikError>& status);

BuildResult<ast::ChromaKeyOps> parse_chroma_key(const ParseNode& node);
BuildResult<ast::LensCorrectionOps> parse_lens_correction(const ParseNode& node);
BuildResult<ast::StabilizeOps> parse_stabilize(const ParseNode& node);

}  // namespace taviklang::parser

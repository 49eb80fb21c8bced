#pragma once
// The one entry that reads timeline-language text: comments are blanked out,
// the grammar matches the rest from `file`, each top-level block goes to its
// builder, and the comments are filed back onto the tree. The first failure
// ends the parse and nothing of the document is kept.
//
//   auto file = parse(text, builders);   // TavikFile, or a TavikError
//   file.error().to_string();            // "Parse error:  --> 3:5\n …"

#include <expected>
#include <string_view>

#include "taviklang/ast/document.hpp"
#include "taviklang/language_error.hpp"
#include "taviklang/parser/parse_tree.hpp"

namespace taviklang::parser {

template <class T>
using BuildResult = std::expected<T, error::TavikError>;

// The builders of the seven kinds of top-level block. Each takes the block's
// node (valid for the call only) and returns its record with the block's
// span, or an error that `parse` returns as it is.
class BlockBuilders {
public:
    virtual ~BlockBuilders() = default;
    virtual BuildResult<ast::ProjectBlock> parse_project(const ParseNode& node) const = 0;
    virtual BuildResult<ast::AssetBlock> parse_asset(const ParseNode& node) const = 0;
    virtual BuildResult<ast::PresetBlock> parse_preset(const ParseNode& node) const = 0;
    virtual BuildResult<ast::TrackBlock> parse_track(const ParseNode& node) const = 0;
    virtual BuildResult<ast::CaptionBlock> parse_caption(const ParseNode& node) const = 0;
    virtual BuildResult<ast::SequenceBlock> parse_sequence(const ParseNode& node) const = 0;
    virtual BuildResult<ast::MulticamBlock> parse_multicam(const ParseNode& node) const = 0;
};

// A syntax error is a `Parse` error holding the six-line text with the
// position in the text; `include` lines are recorded, never followed. A text
// longer than kMaxGrammarText (4 GiB) is refused with a `Parse` error.
BuildResult<ast::TavikFile> parse(std::string_view text, const BlockBuilders& builders);

// The same over the reader's own builders (parser/blocks.hpp).
BuildResult<ast::TavikFile> parse(std::string_view text);

}  // namespace taviklang::parser

#pragma once
// Line comments live outside the grammar: they are blanked out of the text
// before it is matched and filed onto the finished tree afterwards, beside
// the top-level record they belong to, so the printer can write them back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"

namespace taviklang::parser {

// One `//` comment.
struct CommentHit {
    std::string text;        // after the "//", trimmed of white space
    std::size_t start = 0;   // byte offset of the first "/"
    std::size_t end = 0;     // byte offset of the line feed ending it, or the text's length
    std::uint32_t line = 0;  // 1-based

    friend bool operator==(const CommentHit&, const CommentHit&) = default;
};

struct ExtractedComments {
    // The text with every comment outside a string literal overwritten by
    // spaces up to its line feed: same length, offsets and line breaks.
    std::string blanked;
    std::vector<CommentHit> comments;  // in text order
};

ExtractedComments extract_comments(std::string_view text);

// Files each comment onto the top-level record it belongs to: the record
// ending on the comment's line (trailing); else, with nothing after it, the
// file's end; else, when a blank line (or indentation) separates it from the
// next record, the record before it (or the file's head); else the next
// record (leading). `text` is the original, unblanked text.
void attach_comments(ast::TavikFile& file, const std::vector<CommentHit>& comments,
                     std::string_view text);

}  // namespace taviklang::parser

#pragma once
// Prints a syntax tree as timeline-language text in the one canonical form:
// 4-space indentation, fixed block and key order, comments kept at the level
// of top-level blocks. What `print` writes reads back to the same tree.
//
//   std::string text = print(file);   // "" for an empty file, else ends in "\n"
//
// The block printers below append whole blocks; those that take an indent
// open their block at it and indent their contents by 4 more spaces.

#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"

namespace taviklang::printer {

std::string print(const ast::TavikFile& file);

// Backslash, quote, LF, CR and TAB escaped; every other byte kept.
std::string escape_str(std::string_view text);
// Bare when the text is one identifier of the grammar, else quoted.
std::string print_ident_or_string(std::string_view text);

// The value forms every block printer shares.
// Shortest round-trip decimal without exponent; NaN, inf, and -inf as a
// number literal the readers turn back into negative infinity.
void append_number(std::string& out, double value);
// The same where the grammar takes a number literal only (number arrays,
// path points, percentages, bezier easings): the infinities as literals past
// the largest double. No literal reads as NaN; it is written 0.
void append_number_literal(std::string& out, double value);
// A whole value as a 64-bit integer (-0 as 0); else a number.
void append_whole_number(std::string& out, double value);
// `N%`, or pixels as a whole number. Where only a number literal stands (a
// path point), `literal` writes non-finite pixels as number literals too.
void append_dimension(std::string& out, const ast::DimensionValue& value, bool literal = false);
// "linear", "ease-in", … "bezier(x1, y1, x2, y2)".
void append_easing(std::string& out, const ast::EasingType& easing);

void print_track(const ast::TrackBlock& track, std::string& out);
// The same with `indent` before every line, as a sequence holds its tracks.
void print_track_indented(const ast::TrackBlock& track, std::string_view indent, std::string& out);
void print_clip(const ast::ClipNode& clip, std::string& out);
void print_transition(const ast::TransitionNode& transition, std::string_view indent, std::string& out);
void print_audio_ops(const ast::AudioOps& ops, std::string& out);

// Texts, shapes and their pins; the items open at 4 spaces.
void print_text(const ast::TextNode& text, std::string& out);
void print_shape(const ast::ShapeNode& shape, std::string& out);
void print_pin(const ast::ResponsivePin& pin, std::string& out);

// A colour grade holds something to write.
bool has_color_ops(const ast::ColorOps& ops);
void print_color_ops(const ast::ColorOps& ops, std::string_view indent, std::string& out);
void print_effect(const ast::Effect& effect, std::string_view indent, std::string& out);
void print_chroma_key(const ast::ChromaKeyOps& ops, std::string_view indent, std::string& out);
void print_lens_correction(const ast::LensCorrectionOps& ops, std::string_view indent, std::string& out);
void print_stabilize(const ast::StabilizeOps& ops, std::string_view indent, std::string& out);
void print_mask(const ast::MaskNode& mask, std::string_view indent, std::string& out);
void print_matte(const ast::ClipMatte& matte, std::string_view indent, std::string& out);
// "[x, y]", or with both handles "[x, y, in_x, in_y, out_x, out_y]".
std::string print_mask_path_point(const ast::MaskPathPoint& point);

// The style lines of a text item (title) and of a caption or cue (caption);
// `indent` stands before every line.
void print_title_font(const ast::TextStyle& style, std::string_view indent, std::string& out);
void print_text_align(const ast::TextStyle& style, std::string_view indent, std::string& out);
void print_title_decorations(const ast::TextStyle& style, std::string_view indent, std::string& out);
void print_caption_style(const ast::TextStyle& style, std::string_view indent, std::string& out);

// `// text` lines, and comments spliced onto the line just written.
void emit_leading_comments(const std::vector<std::string>& comments, std::string& out);
void splice_block_trailing(std::string& out, const std::vector<std::string>& comments);

}  // namespace taviklang::printer

#pragma once
// Text items and graphics-group items of the syntax tree as text clips and
// title layers. Every setting the text leaves out takes a fixed default, so
// an item with nothing but `content` becomes a complete clip; the times are
// taken as written (the frame grid comes later, in finish_ast_import).

#include <variant>

#include "bridge/bridge_error.hpp"
#include "bridge/from_ast_anim.hpp"
#include "taviklang/ast/spatial.hpp"
#include "taviklang/ast/text.hpp"
#include "types/clip/text_clip.hpp"
#include "types/clip/title_layer.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge {

// The only failure of the text itself: an `id` that is not a UUID
// ("Invalid UUID: {}" with the id as written).
BridgeResult<types::clip::TextClip> text_clip_from_ast(const ast::TextNode& item, const utils::Uuid& track_id);
BridgeResult<types::clip::TitleLayer> title_layer_from_ast(const std::variant<ast::ShapeNode, ast::TextNode>& item);

// One stroke of a text style: "#000000", width 2, centred where not given.
types::clip::TextStroke text_stroke_from_ast(const ast::TextStroke& stroke);

// ---- Shared with the caption-track reader ----------------------------------------

// size ÷ 1.6, halves away from zero, at least 1 (NaN gives 1), held at the
// largest 32-bit size beyond it; 48 without a size.
std::uint32_t font_size_from_ast(const std::optional<double>& size);
std::optional<types::clip::TextShadow> text_shadow_from_ast(const std::optional<ast::TextShadow>& shadow);
std::optional<types::clip::TextBackground> text_background_from_ast(
    const std::optional<ast::TextBackground>& background);
types::clip::TextAlign text_align_from_ast(const std::optional<ast::TextAlign>& align);

// The item's `id` as a UUID, a new one when absent; text that is not a UUID
// fails `r` and gives the nil UUID.
utils::Uuid item_id_from_ast(AstReader& r, const std::optional<std::string>& id);

types::clip::TextClip text_clip_from_ast(AstReader& r, const ast::TextNode& item, const utils::Uuid& track_id);
types::clip::TitleLayer title_layer_from_ast(AstReader& r, const std::variant<ast::ShapeNode, ast::TextNode>& item);

}  // namespace tavik::bridge

#include "taviklang/ast/mask.hpp"
#include "utils/json/value.hpp"

#include "taviklang/ast/tagged_read.hpp"

namespace taviklang::ast {

bool operator==(const MaskNode& a, const MaskNode& b) {
    return a.shape == b.shape && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.feather == b.feather && a.invert == b.invert &&
           a.feather_mode == b.feather_mode && a.mode == b.mode && a.opacity == b.opacity &&
           a.expansion == b.expansion && a.rotation == b.rotation &&
           a.path_keyframes == b.path_keyframes && a.span.has_value() == b.span.has_value();
}

}  // namespace taviklang::ast

namespace tavik::json {

namespace ast = taviklang::ast;
namespace tg = taviklang::ast::tagged;

namespace {
constexpr std::array<std::string_view, 4> kShapeNames{"Ellipse", "Rectangle", "Path", "Source"};
}  // namespace

bool Codec<ast::MaskShape>::read(detail::ValueReader& r, ast::MaskShape& out) {
    std::size_t index = 0;
    const nlohmann::json* content = nullptr;
    if (!tg::read_name(r, kShapeNames, index, content)) return false;
    if (index < 2) {
        if (content != nullptr && !content->is_null()) {
            return r.fail(Error::invalid_type(detail::describe_node(*content), "unit"));
        }
        if (index == 0) {
            out.value.emplace<ast::MaskShape::Ellipse>();
        } else {
            out.value.emplace<ast::MaskShape::Rectangle>();
        }
        return true;
    }
    if (content == nullptr) return tg::fail_missing_content(r);
    if (index == 2) {
        ast::MaskShape::Path points;
        if (!tg::read_content(r, *content, points)) return false;
        out.value = std::move(points);
        return true;
    }
    ast::MaskShape::Source source;
    if (!tg::read_content(r, *content, source.asset)) return false;
    out.value = std::move(source);
    return true;
}

}  // namespace tavik::json

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE_FROM_VALUES(taviklang::ast::MaskPathPoint);
TAVIK_JSON_INSTANTIATE_FROM_VALUES(taviklang::ast::MaskNode);

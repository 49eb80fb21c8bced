#include "taviklang/ast/animation.hpp"
#include "utils/json/value.hpp"

#include "taviklang/ast/tagged_read.hpp"

namespace taviklang::ast {

namespace {

constexpr auto& kEasingNames = EnumNames<EasingType::Kind>::json;
constexpr auto& kUnitNames = EnumNames<DimensionValue::Unit>::json;
constexpr std::array<std::string_view, 2> kAnimatableNames{"Static", "Animated"};
constexpr std::string_view kBezierVariant = "tuple variant EasingType::CubicBezier";

}  // namespace

}  // namespace taviklang::ast

namespace tavik::json {

namespace ast = taviklang::ast;
namespace tg = taviklang::ast::tagged;

bool Codec<ast::EasingType>::read(detail::ValueReader& r, ast::EasingType& out) {
    std::size_t index = 0;
    const nlohmann::json* content = nullptr;
    if (!tg::read_name(r, ast::kEasingNames, index, content)) return false;
    const auto kind = static_cast<ast::EasingType::Kind>(index);
    if (kind != ast::EasingType::Kind::CubicBezier) {
        if (content != nullptr && !content->is_null()) {
            return r.fail(Error::invalid_type(detail::describe_node(*content), "unit"));
        }
        out = ast::EasingType{kind, {}};
        return true;
    }
    if (content == nullptr) return tg::fail_missing_content(r, "tuple variant");
    if (!content->is_array()) {
        return r.fail(Error::invalid_type(detail::describe_node(*content), "tuple variant"));
    }
    if (content->empty()) {
        return r.fail(Error::invalid_type("unit value", ast::kBezierVariant));
    }
    ast::EasingType e{kind, {}};
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == content->size()) {
            return r.fail(Error::invalid_length(
                i, std::string(ast::kBezierVariant) + " with 4 elements"));
        }
        if (!tg::read_content(r, (*content)[i], e.bezier[i])) return false;
    }
    if (content->size() > 4) {
        return r.fail(Error::invalid_length(content->size(), "fewer elements in array"));
    }
    out = e;
    return true;
}

bool Codec<ast::DimensionValue>::read(detail::ValueReader& r, ast::DimensionValue& out) {
    std::size_t index = 0;
    const nlohmann::json* content = nullptr;
    if (!tg::read_name(r, ast::kUnitNames, index, content)) return false;
    if (content == nullptr) return tg::fail_missing_content(r);
    ast::DimensionValue d{static_cast<ast::DimensionValue::Unit>(index), 0};
    if (!tg::read_content(r, *content, d.value)) return false;
    out = d;
    return true;
}

template <class V>
bool Codec<ast::AnimatableValue<V>>::read(detail::ValueReader& r, ast::AnimatableValue<V>& out) {
    return tg::read_newtype_variant(r, ast::kAnimatableNames, out.value);
}

template struct Codec<ast::AnimatableValue<double>>;
template struct Codec<ast::AnimatableValue<ast::DimensionValue>>;

}  // namespace tavik::json

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE_FROM_VALUES(taviklang::ast::Position);

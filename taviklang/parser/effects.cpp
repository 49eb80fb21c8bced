// The effect block reader: every block walks the field table of its record.
#include "taviklang/parser/effects.hpp"

#include <utility>

#include "taviklang/parser/effect_members.hpp"
#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"
#include "utils/text.hpp"

namespace taviklang::parser {
namespace {

using read_into::Status;
namespace ef = effect_fields;

template <class T>
Status read_field(T& ops, const ef::Number<T>& field, const ParseNode& v) {
    return read_into::number(ops.*field.member, v);
}
template <class T>
Status read_field(T& ops, const ef::Count<T>& field, const ParseNode& v) {
    return read_into::whole(ops.*field.member, v);
}
template <class T>
Status read_field(T& ops, const ef::Text<T>& field, const ParseNode& v) {
    return read_into::text(ops.*field.member, v);
}
template <class T>
Status read_field(T& ops, const ef::RequiredText<T>& field, const ParseNode& v) {
    ops.*field.member = get_string(v);
    return {};
}
template <class T>
Status read_field(T& ops, const ef::Flag<T>& field, const ParseNode& v) {
    return read_into::flag(ops.*field.member, v);
}
template <class T>
Status read_field(T& ops, const ef::Animated<T>& field, const ParseNode& v) {
    auto value = get_number_as_f64(v);
    if (!value) return std::unexpected(std::move(value.error()));
    ops.*field.member = ast::AnimatableValue<double>::fixed(*value);
    return {};
}
template <class T, class V>
Status read_field(T& ops, const ef::Word<T, V>& field, const ParseNode& v) {
    ops.*field.member = field.read(field.fold_case ? tavik::utils::ascii_lower(get_string(v)) : get_ident_or_string(v));
    return {};
}
template <class T, class V>
Status read_field(T& ops, const ef::RequiredWord<T, V>& field, const ParseNode& v) {
    ops.*field.member = field.read(get_ident_or_string(v));
    return {};
}

// A `keyframes` block in an effect is the keyframed form of the record's
// one animatable field.
template <class T, class Field>
Status read_keyframes(T& ops, const Field& field, const ParseNode& keyframes) {
    if constexpr (std::is_same_v<Field, ef::Animated<T>>) {
        auto track = parse_f64_keyframes(keyframes);
        if (!track) return std::unexpected(std::move(track.error()));
        ops.*field.member = ast::AnimatableValue<double>::animated(std::move(*track));
    }
    return {};
}

template <class T>
BuildResult<T> read_ops(const ParseNode& block) {
    T ops{};
    for (const ParseNode item : body_items(block)) {
        Status status;
        if (item.rule() == Rule::keyframes_block) {
            std::apply([&](const auto&... field) { ((void)(status = status ? read_keyframes(ops, field, item) : status), ...); },
                       EffectInfo<T>::fields);
        } else if (const auto property = as_property(item)) {
            std::apply(
                [&](const auto&... field) {
                    ((field.key == property->key ? (void)(status = read_field(ops, field, property->value)) : void()),
                     ...);
                },
                EffectInfo<T>::fields);
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return ops;
}

template <class T>
std::optional<BuildResult<ast::Effect>> effect_of(const ParseNode& node) {
    auto ops = read_ops<T>(node);
    if (!ops) return BuildResult<ast::Effect>(std::unexpected(std::move(ops.error())));
    return BuildResult<ast::Effect>(ast::Effect{std::move(*ops)});
}

template <std::size_t... I>
std::optional<BuildResult<ast::Effect>> read_effect_of_kind(const ParseNode& node, std::index_sequence<I...>) {
    std::optional<BuildResult<ast::Effect>> result;
    ((result || node.rule() != EffectInfo<std::variant_alternative_t<I, decltype(ast::Effect::ops)>>::rule
          ? void()
          : (void)(result = effect_of<std::variant_alternative_t<I, decltype(ast::Effect::ops)>>(node))),
     ...);
    return result;
}

}  // namespace

std::optional<BuildResult<ast::Effect>> read_effect(const ParseNode& node) {
    return read_effect_of_kind(node, std::make_index_sequence<std::variant_size_v<decltype(ast::Effect::ops)>>{});
}

bool append_effect(std::vector<ast::Effect>& effects, const ParseNode& node, Status& status) {
    auto effect = read_effect(node);
    if (!effect) return false;
    if (!*effect) {
        status = std::unexpected(std::move(effect->error()));
    } else {
        effects.push_back(std::move(**effect));
    }
    return true;
}

BuildResult<ast::ChromaKeyOps> parse_chroma_key(const ParseNode& node) { return read_ops<ast::ChromaKeyOps>(node); }
BuildResult<ast::LensCorrectionOps> parse_lens_correction(const ParseNode& node) {
    return read_ops<ast::LensCorrectionOps>(node);
}
BuildResult<ast::StabilizeOps> parse_stabilize(const ParseNode& node) { return read_ops<ast::StabilizeOps>(node); }

}  // namespace taviklang::parser

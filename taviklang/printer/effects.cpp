// The effect printer: each block walks the field table its reader walks.
#include "taviklang/parser/effect_members.hpp"
#include "taviklang/printer/lines.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

namespace ef = parser::effect_fields;
using lines::optional;

template <class T>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::Number<T>& field) {
    optional(ops.*field.member, [&](double v) { lines::number(out, indent, field.key, v); });
}
template <class T>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::Count<T>& field) {
    optional(ops.*field.member, [&](auto v) { lines::count(out, indent, field.key, v); });
}
template <class T>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::Text<T>& field) {
    optional(ops.*field.member, [&](const auto& v) { lines::quoted(out, indent, field.key, v); });
}
template <class T>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::RequiredText<T>& field) {
    lines::quoted(out, indent, field.key, ops.*field.member);
}
template <class T>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::Flag<T>& field) {
    optional(ops.*field.member, [&](bool v) { lines::flag(out, indent, field.key, v); });
}
// A keyframed value takes the `key { keyframes { … } }` form the effect
// blocks read.
template <class T>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::Animated<T>& field) {
    optional(ops.*field.member, [&](const auto& v) { lines::animatable(out, indent, field.key, v); });
}
template <class T, class V>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::Word<T, V>& field) {
    optional(ops.*field.member, [&](V v) {
        if (field.quoted) {
            lines::quoted(out, indent, field.key, field.write(v));
        } else {
            lines::word(out, indent, field.key, field.write(v));
        }
    });
}
template <class T, class V>
void print_field(std::string& out, std::string_view indent, const T& ops, const ef::RequiredWord<T, V>& field) {
    lines::word(out, indent, field.key, field.write(ops.*field.member));
}

template <class T>
void print_ops(const T& ops, std::string_view indent, std::string& out) {
    using Info = parser::EffectInfo<T>;
    const std::string_view inner = lines::spaces(indent.size() + 4);
    out += indent;
    out += Info::word;
    out += " {\n";
    std::apply([&](const auto&... field) { (print_field(out, inner, ops, field), ...); }, Info::fields);
    out += indent;
    out += "}\n";
}

}  // namespace

void print_effect(const ast::Effect& effect, std::string_view indent, std::string& out) {
    std::visit([&](const auto& ops) { print_ops(ops, indent, out); }, effect.ops);
}

void print_chroma_key(const ast::ChromaKeyOps& ops, std::string_view indent, std::string& out) {
    print_ops(ops, indent, out);
}
void print_lens_correction(const ast::LensCorrectionOps& ops, std::string_view indent, std::string& out) {
    print_ops(ops, indent, out);
}
void print_stabilize(const ast::StabilizeOps& ops, std::string_view indent, std::string& out) {
    print_ops(ops, indent, out);
}

}  // namespace taviklang::printer

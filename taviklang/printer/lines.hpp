#pragma once
// The line forms every block printer writes: `indent key: value` lines in
// the shared value forms, keyframe heads, the animatable forms and the
// spatial blocks. Indents are runs of spaces; `spaces(n)` gives one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/time.hpp"
#include "taviklang/parser/spatial_members.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {

// The depths of a block's lines, its nested blocks' and theirs.
inline constexpr std::string_view kIndent1 = "    ";
inline constexpr std::string_view kIndent2 = "        ";
inline constexpr std::string_view kIndent3 = "            ";

}  // namespace taviklang::printer

namespace taviklang::printer::lines {

// A run of `n` spaces (n at most 64).
std::string_view spaces(std::size_t n);



inline void start(std::string& out, std::string_view indent, std::string_view key) {
    out += indent;
    out += key;
    out += ": ";
}

inline void number(std::string& out, std::string_view indent, std::string_view key, double value) {
    start(out, indent, key);
    append_number(out, value);
    out += '\n';
}

inline void count(std::string& out, std::string_view indent, std::string_view key, std::uint32_t value) {
    start(out, indent, key);
    out += std::to_string(value);
    out += '\n';
}

inline void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    out += escape_str(text);
    out += '"';
}

inline void quoted(std::string& out, std::string_view indent, std::string_view key, std::string_view text) {
    start(out, indent, key);
    append_quoted(out, text);
    out += '\n';
}

inline void word(std::string& out, std::string_view indent, std::string_view key, std::string_view word) {
    start(out, indent, key);
    out += word;
    out += '\n';
}

inline void flag(std::string& out, std::string_view indent, std::string_view key, bool value) {
    word(out, indent, key, value ? "true" : "false");
}

inline void duration(std::string& out, std::string_view indent, std::string_view key, const ast::Duration& d) {
    start(out, indent, key);
    ast::append_text(out, d);
    out += '\n';
}

// `@name`, the name bare when it is an identifier.
inline void reference(std::string& out, std::string_view indent, std::string_view key, std::string_view name) {
    start(out, indent, key);
    out += '@';
    out += print_ident_or_string(name);
    out += '\n';
}

// A stored text that reads back only when it is one identifier or number:
// those stay raw, anything else is quoted.
void raw(std::string& out, std::string_view indent, std::string_view key, std::string_view text);

// Calls `write` with the value when there is one.
template <class T, class Write>
void optional(const std::optional<T>& value, Write write) {
    if (value) write(*value);
}

// `[time easing]`, the easing left out when linear.
void keyframe_head(std::string& out, const ast::Duration& time, const ast::EasingType& easing);

// `P: n`, or `P { keyframes { … } }`. A keyframe list without keys holds no
// value at any time and the grammar takes no empty keyframes block: it is
// left out.
void animatable(std::string& out, std::string_view indent, std::string_view key,
                const ast::AnimatableValue<double>& value);

// As `animatable`, but a static value as `P { value: n }`, for holders that
// read no `P:` line.
void animatable_block(std::string& out, std::string_view indent, std::string_view key,
                      const ast::AnimatableValue<double>& value);

// `P { keyframes { [t] dimension … } }` for a keyframed length (a shape's
// width or height); left out without keys.
void dimension_keyframes(std::string& out, std::string_view indent, std::string_view key,
                         const ast::KeyframeTrack<ast::DimensionValue>& track);

// A crop, scale, position or anchor block opening at `indent`; every member
// is written, zero ones included. Keyframes without keys are left out, as
// for scalars.
template <class T>
void spatial_block(std::string& out, std::string_view indent, std::string_view word,
                   const ast::AnimatableValue<T>& value) {
    using Members = parser::SpatialMembers<T>;
    if (const auto* track = value.track(); track && track->keyframes.empty()) return;
    const std::string_view inner = spaces(indent.size() + 4);
    out += indent;
    out += word;
    out += " {\n";
    if (const T* fixed = value.static_value()) {
        for (const auto& member : Members::members) {
            start(out, inner, member.key);
            append_dimension(out, (*fixed).*member.field);
            out += '\n';
        }
    } else {
        out += inner;
        out += "keyframes {\n";
        for (const ast::Keyframe<T>& keyframe : value.track()->keyframes) {
            out += spaces(indent.size() + 8);
            keyframe_head(out, keyframe.time, keyframe.easing);
            out += " { ";
            bool first = true;
            for (const auto& member : Members::members) {
                if (!first) out += ", ";
                first = false;
                out += member.key;
                out += ": ";
                append_dimension(out, keyframe.value.*member.field);
            }
            out += " }\n";
        }
        out += inner;
        out += "}\n";
    }
    out += indent;
    out += "}\n";
}

// Every line of `text` with `indent` put before it; a CR before an LF goes.
void append_indented(std::string& out, std::string_view text, std::string_view indent);

}  // namespace taviklang::printer::lines

#pragma once
// Names of the syntax tree's enumerations: the declared name (PascalCase,
// the JSON form and debug text) and, where the text form has one, the word
// the language writes (snake_case). One table per enumeration:
//
//   template <> struct EnumNames<BlendMode> {
//       static constexpr std::array<std::string_view, 24> json{"Normal", …};
//       static constexpr std::array<std::string_view, 24> text{"normal", …};
//   };

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "utils/json/json.hpp"

namespace taviklang::ast {

template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::json; };

template <class E>
concept WordedEnum = NamedEnum<E> && requires { EnumNames<E>::text; };

// "ColorBurn": the declared name.
template <NamedEnum E>
constexpr std::string_view name(E value) {
    return EnumNames<E>::json[static_cast<std::size_t>(value)];
}

// "color_burn": the word of the text form.
template <WordedEnum E>
constexpr std::string_view word(E value) {
    return EnumNames<E>::text[static_cast<std::size_t>(value)];
}

// The variant whose word is exactly `text`; what an unknown word stands for
// is the reader's decision.
template <WordedEnum E>
constexpr std::optional<E> from_word(std::string_view text) {
    const auto& words = EnumNames<E>::text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

namespace json_detail {

template <NamedEnum E>
struct EnumTable {
    static constexpr auto& names = EnumNames<E>::json;
    static constexpr auto entries = [] {
        std::array<tavik::json::detail::NameEntry, names.size()> out{};
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = {names[i], i};
        return out;
    }();
    static constexpr tavik::json::detail::NameTable table{entries, names, names.size()};
};

}  // namespace json_detail
}  // namespace taviklang::ast

// Enumerations without content: the declared name as a string; also read
// from a single-key object whose value is null.
template <taviklang::ast::NamedEnum E>
struct tavik::json::Codec<E> {
    template <class R>
    static bool read(R& r, E& out) {
        std::size_t i = 0;
        if (!r.read_enum(taviklang::ast::json_detail::EnumTable<E>::table, i)) return false;
        out = static_cast<E>(i);
        return true;
    }
    template <class W>
    static bool write(W& w, E v) {
        return w.string(taviklang::ast::name(v));
    }
};

#pragma once
// Compile-time names: fixed strings usable as template arguments, and the
// lookup tables of keys and variant names built from them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tavik::json {

// A string literal as a template argument: Name<"num">.
template <std::size_t N>
struct Name {
    char chars[N]{};
    constexpr Name(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit by design
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

namespace detail {

// One accepted spelling and the field or variant it selects.
struct NameEntry {
    std::string_view name;
    std::size_t index;
};

// Whether a name can be written as it stands: printable ASCII that needs no
// escape.
constexpr bool is_plain(std::string_view name) {
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

// A name as the writers spell it as a key, quotes and colon included.
template <Name N>
struct QuotedName {
    static constexpr bool plain = is_plain(N.view());
    static constexpr auto chars = [] {
        std::array<char, N.view().size() + 3> out{};
        out[0] = '"';
        std::copy_n(N.view().data(), N.view().size(), out.data() + 1);
        out[N.view().size() + 1] = '"';
        out[N.view().size() + 2] = ':';
        return out;
    }();
    static constexpr std::string_view key_text{chars.data(), chars.size()};
};

// Writes a key known at compile time: copied whole when the writer can take
// it so, else through the writer's escaping.
template <class Quoted, class W>
void write_key(W& w, std::string_view key) {
    if constexpr (Quoted::plain && requires { w.plain_key(Quoted::key_text); }) {
        w.plain_key(Quoted::key_text);
    } else {
        w.key(key);
    }
}

// Writes a name from a codec's table.
template <class W>
bool write_name(W& w, std::string_view name, bool plain) {
    if constexpr (requires { w.plain_string(name); }) {
        if (plain) return w.plain_string(name);
    }
    return w.string(name);
}

// What a reader needs to resolve a name and to word its refusal.
struct NameTable {
    std::span<const NameEntry> entries;
    // Every accepted name in declaration order, older spellings right after
    // the name they stand for (the list an unknown name is answered with).
    std::span<const std::string_view> expected;
    // Number of variants, for the by-position form of buffered content.
    std::size_t count = 0;

    // The index of `name`, or count when nothing matches.
    constexpr std::size_t find(std::string_view name) const {
        for (const NameEntry& e : entries) {
            if (e.name.size() == name.size() && e.name == name) return e.index;
        }
        return count;
    }
};

}  // namespace detail
}  // namespace tavik::json

#pragma once
// Reading side of externally tagged enumerations; included by the sources
// that define an enumeration's reader, never by headers.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "taviklang/ast/tagged.hpp"
#include "utils/json/value.hpp"

namespace taviklang::ast::tagged {

// Which variant the current value names: a string (then `content` is null)
// or an object with exactly one key (then `content` is its value). Fails with
// the enumeration errors of the JSON form.
bool read_name(Reader& r, std::span<const std::string_view> names, std::size_t& index,
               const nlohmann::json*& content);

// A variant with content was named by a bare string.
bool fail_missing_content(Reader& r, std::string_view expected_kind = "newtype variant");

// Reads `out` from `node` with the reader's error passed on.
template <class T>
bool read_content(Reader& r, const nlohmann::json& node, T& out) {
    Reader sub(node, false);
    if (!tavik::json::Codec<T>::read(sub, out)) return r.fail(sub.take_error());
    return true;
}

// An enumeration whose every variant carries one value, held as the
// alternatives of std::variant `V` in declaration order.
template <class V, std::size_t N>
bool read_newtype_variant(Reader& r, const std::array<std::string_view, N>& names, V& out) {
    static_assert(std::variant_size_v<V> == N);
    std::size_t index = 0;
    const nlohmann::json* content = nullptr;
    if (!read_name(r, names, index, content)) return false;
    if (content == nullptr) return fail_missing_content(r);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = false;
        ((index == I ? (ok = read_content(r, *content, out.template emplace<I>()), true) : false) ||
         ...);
        return ok;
    }(std::make_index_sequence<N>{});
}

}  // namespace taviklang::ast::tagged

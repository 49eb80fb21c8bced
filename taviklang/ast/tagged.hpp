#pragma once
// Externally tagged enumerations of the syntax tree's JSON form: a variant
// without content is its name as a string, a variant with content an object
// whose single key is the name. Reading is declared here and defined next to
// each enumeration (see tagged_read.hpp), so that this header stays free of
// the value-tree library.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "utils/json/json.hpp"

namespace tavik::json::detail {
class ValueReader;
}

namespace taviklang::ast::tagged {

using Reader = tavik::json::detail::ValueReader;

template <class W>
bool write_unit(W& w, std::string_view name) {
    return w.string(name);
}

template <class C, class W>
bool write_newtype(W& w, std::string_view name, const C& content) {
    w.begin_object();
    if (!w.key(name) || !tavik::json::Codec<C>::write(w, content)) return false;
    w.end_object();
    return true;
}

}  // namespace taviklang::ast::tagged

#pragma once
// Shapes the hosted agent's chat records share: texts and lists a body
// borrows from the request it was built from, and records whose keys on the
// way out differ from the keys they are read under (the page speaks
// camelCase for mentions, the server snake_case, and back again).

#include <algorithm>
#include <span>
#include <string_view>
#include <tuple>

#include "utils/json/json.hpp"

namespace tavik::server::agent {

// A text the body does not own: a view into its request or into the
// calling command's arguments, which must outlive it.
struct BorrowedText {
    std::string_view text;

    friend bool operator==(const BorrowedText&, const BorrowedText&) = default;
};

// A list the body does not own, in its owner's order.
template <class T>
struct BorrowedList {
    std::span<const T> items;

    bool empty() const { return items.empty(); }
    friend bool operator==(const BorrowedList& a, const BorrowedList& b) { return std::ranges::equal(a.items, b.items); }
};

namespace record_forms {

// Writes one field of `written_fields` the way a record writes its own.
template <class W, class T, class F>
bool write_renamed_field(W& w, const T& value, const F& f) {
    const auto& member = value.*(f.member);
    if constexpr (json::is_optional<typename F::Member>::value) {
        if (f.omit_absent && !member) return true;
    }
    if (f.omit_if && f.omit_if(member)) return true;
    json::detail::write_key<typename F::QuotedKey>(w, F::key);
    return json::Codec<typename F::Member>::write(w, member);
}

}  // namespace record_forms

// A record read by its `fields` and written by its `written_fields` (the
// same members, under the keys the other side expects).
template <class T, json::Name N>
struct RenamedRecord : json::Record<T, N> {
    template <class W>
    static bool write_here(W& w, const T& value) {
        return std::apply(
            [&](const auto&... f) { return (record_forms::write_renamed_field(w, value, f) && ...); },
            json::Codec<T>::written_fields);
    }
};

}  // namespace tavik::server::agent

template <>
struct tavik::json::Codec<tavik::server::agent::BorrowedText> {
    template <class W>
    static bool write(W& w, const tavik::server::agent::BorrowedText& v) {
        return w.string(v.text);
    }
};

template <class T>
struct tavik::json::Codec<tavik::server::agent::BorrowedList<T>> {
    template <class W>
    static bool write(W& w, const tavik::server::agent::BorrowedList<T>& v) {
        w.begin_array();
        for (const T& e : v.items) {
            if (!Codec<T>::write(w, e)) return false;
        }
        w.end_array();
        return true;
    }
};

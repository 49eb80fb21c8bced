#pragma once
// Small steps shared by the block builders: convert a property's value and
// store it, passing the reader's error on.

#include <optional>
#include <string>

#include "taviklang/parser/value_readers.hpp"

namespace taviklang::parser::read_into {

using error::TavikError;
using Status = std::expected<void, TavikError>;

template <class T>
Status store(std::optional<T>& slot, ValueResult<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    slot = std::move(*value);
    return {};
}

// A record that is always there: a later block replaces it whole.
template <class T>
Status replace(T& slot, ValueResult<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    slot = std::move(*value);
    return {};
}

inline Status number(std::optional<double>& slot, const ParseNode& v) { return store(slot, get_number_as_f64(v)); }
inline Status whole(std::optional<std::uint32_t>& slot, const ParseNode& v) {
    return store(slot, get_number_as_u32(v));
}
inline Status duration(std::optional<ast::Duration>& slot, const ParseNode& v) { return store(slot, get_duration(v)); }
inline Status text(std::optional<std::string>& slot, const ParseNode& v) {
    slot = get_string(v);
    return {};
}
inline Status word(std::optional<std::string>& slot, const ParseNode& v) {
    slot = get_ident_or_string(v);
    return {};
}
inline Status flag(std::optional<bool>& slot, const ParseNode& v) {
    slot = get_bool(v);
    return {};
}

}  // namespace taviklang::parser::read_into

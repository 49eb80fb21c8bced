#pragma once
// Diagnostic text of plain records, in one shape for every log line:
// `Name { key: value, … }`, `Some(…)` / `None`, quoted strings and floats
// that always show a fraction ("2.0"). Never read back.
//
//   DebugStruct("TextStroke").field("color", debug_quoted(s.color))
//                            .field("width", to_debug_string(s.width)).finish();

#include <optional>
#include <string>
#include <string_view>

#include "utils/debug_quote.hpp"
#include "utils/uuid.hpp"

namespace tavik::json {
template <class T>
struct Codec;
}  // namespace tavik::json

namespace tavik::types {

class DebugStruct {
public:
    explicit DebugStruct(std::string_view name) : text_(name) {}
    // `rendered` is the value's own debug text.
    DebugStruct& field(std::string_view key, std::string_view rendered);
    std::string finish();

private:
    std::string text_;
    bool first_ = true;
};

// Text in the debug form of a string (one quoting for every component).
using utils::debug_quoted;
// A float's own shortest digits, with ".0" on whole values (doubles use
// to_debug_string(double) of "types/animation.hpp").
std::string debug_f32(float value);
std::string debug_bool(bool value);
std::string debug_uuid(const utils::Uuid& id);

// For optional values without a debug text of their own (texts, ids,
// numbers); records and doubles use to_debug_string (see
// "types/animation.hpp" for optionals and lists of them).
template <class T, class F>
std::string debug_option(const std::optional<T>& value, F&& render) {
    return value ? "Some(" + std::string(render(*value)) + ")" : std::string("None");
}

// The name an enumeration without data is written under (its codec's
// `variants` table), which is also its debug text.
template <class E>
std::string debug_enum(E value) {
    for (const auto& v : json::Codec<E>::variants) {
        if (v.value == value) return std::string(v.name);
    }
    return "<unknown " + std::to_string(static_cast<long long>(value)) + ">";
}

}  // namespace tavik::types

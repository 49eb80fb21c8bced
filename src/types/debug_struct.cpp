#include "types/debug_struct.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "utils/json/json_error.hpp"

namespace tavik::types {

DebugStruct& DebugStruct::field(std::string_view key, std::string_view rendered) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_ += key;
    text_ += ": ";
    text_ += rendered;
    return *this;
}

std::string DebugStruct::finish() {
    text_ += first_ ? "" : " }";
    return std::move(text_);
}

namespace {

// Whole values in plain notation get the fraction a reader expects to see.
std::string with_fraction(std::string digits) {
    if (digits.find_first_of(".eE") == std::string::npos) digits += ".0";
    return digits;
}

}  // namespace

std::string debug_f32(float value) {
    if (!std::isfinite(value)) return json::display_float(value);
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return json::display_float(value);
    return with_fraction(std::string(buf, end));
}

std::string debug_bool(bool value) { return value ? "true" : "false"; }

std::string debug_uuid(const utils::Uuid& id) { return id.to_string(); }

}  // namespace tavik::types

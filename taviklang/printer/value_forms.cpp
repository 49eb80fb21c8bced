// The value forms of the printed text: numbers, names, quoted texts,
// lengths and easings.
#include <cmath>
#include <cstdint>

#include "taviklang/parser/letter.hpp"
#include "taviklang/printer/printer.hpp"
#include "utils/json/json_error.hpp"

namespace taviklang::printer {
namespace {

// A decimal literal past the largest double: the number readers turn it
// into the infinity of its sign.
void append_overflow(std::string& out, bool negative) {
    out += negative ? "-1" : "1";
    out.append(309, '0');
}

}  // namespace

std::string escape_str(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string print_ident_or_string(std::string_view text) {
    bool identifier = !text.empty();
    const char* at = text.data();
    const char* end = text.data() + text.size();
    bool first = true;
    while (identifier && at < end) {
        const auto [code_point, length] = parser::decode_utf8(at, end);
        if (length == 0) {
            identifier = false;
            break;
        }
        const bool digit = code_point >= '0' && code_point <= '9';
        identifier = code_point == '_' || parser::is_letter(code_point) || (!first && digit);
        first = false;
        at += length;
    }
    if (identifier) return std::string(text);
    return "\"" + escape_str(text) + "\"";
}

void append_number(std::string& out, double value) {
    // "-inf" is no value of the grammar; "inf" and "NaN" are identifiers the
    // number readers take.
    if (std::isinf(value) && value < 0) {
        append_overflow(out, true);
        return;
    }
    out += tavik::json::display_float(value);
}

void append_number_literal(std::string& out, double value) {
    if (std::isinf(value)) {
        append_overflow(out, value < 0);
        return;
    }
    if (std::isnan(value)) {
        out += '0';
        return;
    }
    out += tavik::json::display_float(value);
}

void append_whole_number(std::string& out, double value) {
    // Only whole values inside the 64-bit range take the integer form: a
    // saturated integer would read back as another value.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isfinite(value) && std::trunc(value) == value && value < kLimit && value >= -kLimit) {
        out += std::to_string(static_cast<std::int64_t>(value));
        return;
    }
    append_number(out, value);
}

void append_dimension(std::string& out, const ast::DimensionValue& value, bool literal) {
    if (value.unit == ast::DimensionValue::Unit::Percent) {
        append_number_literal(out, value.value);
        out += '%';
    } else if (literal && !std::isfinite(value.value)) {
        append_number_literal(out, value.value);
    } else {
        append_whole_number(out, value.value);
    }
}

void append_easing(std::string& out, const ast::EasingType& easing) {
    using Kind = ast::EasingType::Kind;
    switch (easing.kind) {
        case Kind::Linear: out += "linear"; return;
        case Kind::EaseIn: out += "ease-in"; return;
        case Kind::EaseOut: out += "ease-out"; return;
        case Kind::EaseInOut: out += "ease-in-out"; return;
        case Kind::Hold: out += "hold"; return;
        case Kind::CubicBezier:
            out += "bezier(";
            for (std::size_t i = 0; i < 4; ++i) {
                if (i > 0) out += ", ";
                append_number_literal(out, easing.bezier[i]);
            }
            out += ')';
            return;
    }
}

}  // namespace taviklang::printer

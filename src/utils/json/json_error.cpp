// Error texts of the JSON layer.

#include "utils/json/json_error.hpp"

#include "utils/debug_quote.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::json {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) {
        out.append("`").append(names[0]).append("`");
    } else if (names.size() == 2) {
        out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
    } else {
        out.append("one of ");
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out.append(", ");
            out.append("`").append(names[i]).append("`");
        }
    }
    return out;
}

}  // namespace

std::string Error::to_string() const {
    if (!position_) return message_;
    return message_ + " at line " + std::to_string(position_->line) + " column " +
           std::to_string(position_->column);
}

Error Error::missing_field(std::string_view key) {
    return Error("missing field `" + std::string(key) + "`");
}

Error Error::duplicate_field(std::string_view key) {
    return Error("duplicate field `" + std::string(key) + "`");
}

Error Error::unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    std::string m = "unknown field `" + std::string(key) + "`, ";
    m += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
    return Error(std::move(m));
}

Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    std::string m = "unknown variant `" + std::string(name) + "`, ";
    m += expected.empty() ? "there are no variants" : "expected " + one_of(expected);
    return Error(std::move(m));
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
    return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error Error::invalid_type(std::string_view found, std::string_view expected) {
    return Error("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Error Error::invalid_value(std::string_view found, std::string_view expected) {
    return Error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

std::string describe_integer(long long value) {
    return "integer `" + std::to_string(value) + "`";
}

std::string describe_unsigned(unsigned long long value) {
    return "integer `" + std::to_string(value) + "`";
}

std::string describe_float(double value) {
    return "floating point `" + display_float(value) + "`";
}

// A string as the messages quote it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string describe_string(std::string_view value) { return "string " + utils::debug_quoted(value); }

namespace detail {

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // ASCII runs, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            __builtin_memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t min;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            extra = 1; min = 0x80; code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2; min = 0x800; code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3; min = 0x10000; code = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[k] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace detail
}  // namespace tavik::json

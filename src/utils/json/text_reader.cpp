// The non-template half of the text reader: tokens, numbers, strings,
// skipping and the tag search of internally tagged enumerations.

#include "utils/json/detail/text_reader.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "utils/json/detail/utf8.hpp"

namespace tavik::json::detail {

std::string_view code_text(Code code) {
    switch (code) {
        case Code::EofWhileParsingList: return "EOF while parsing a list";
        case Code::EofWhileParsingObject: return "EOF while parsing an object";
        case Code::EofWhileParsingString: return "EOF while parsing a string";
        case Code::EofWhileParsingValue: return "EOF while parsing a value";
        case Code::ExpectedColon: return "expected `:`";
        case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case Code::ExpectedSomeIdent: return "expected ident";
        case Code::ExpectedSomeValue: return "expected value";
        case Code::InvalidEscape: return "invalid escape";
        case Code::InvalidNumber: return "invalid number";
        case Code::NumberOutOfRange: return "number out of range";
        case Code::InvalidUnicodeCodePoint: return "invalid unicode code point";
        case Code::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::KeyMustBeAString: return "key must be a string";
        case Code::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
        case Code::TrailingComma: return "trailing comma";
        case Code::TrailingCharacters: return "trailing characters";
        case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case Code::RecursionLimitExceeded: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::U64: return describe_unsigned(n.u);
        case Number::I64: return describe_integer(n.i);
        case Number::F64: break;
    }
    return describe_float(n.f);
}

Error integer_error(const Number& n, std::string_view type_name) {
    if (n.kind == Number::F64) return Error::invalid_type(describe_float(n.f), type_name);
    return Error::invalid_value(describe_number(n), type_name);
}

Error variant_index_error(const Number& n, std::size_t count) {
    return Error::invalid_value(describe_number(n),
                                "variant index 0 <= i < " + std::to_string(count));
}

namespace {

// Names the first value streamed to it, for invalid-type messages.
struct Describe {
    std::string found;
    void set(std::string text) {
        if (found.empty()) found = std::move(text);
    }
    void null() { set("null"); }
    void boolean(bool b) { set(b ? "boolean `true`" : "boolean `false`"); }
    void string(std::string_view s) { set(describe_string(s)); }
    void number(const Number& n) { set(describe_number(n)); }
    void begin_array() { set("sequence"); }
    void end_array() {}
    void begin_object() { set("map"); }
    void key(std::string_view) {}
    void end_object() {}
};

// The first byte at or after `p` that ends a plain run of string bytes: a
// quote, a backslash or a control character (`end` when there is none).
// Sets `high` when the run holds a byte above ASCII. Eight bytes are tested
// at a time: in each test word below, the lowest byte whose top bit is set
// is exactly the first byte that matched (a borrow only runs upwards from a
// match), which is all this needs.
const char* scan_plain(const char* p, const char* end, bool& high) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t seen_high = 0;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t quote = w ^ (kOnes * '"');
            const std::uint64_t slash = w ^ (kOnes * '\\');
            const std::uint64_t special = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                           ((w - kOnes * 0x20) & ~w)) &
                                          kHighs;
            if (special != 0) {
                const int bits = std::countr_zero(special) & ~7;  // the matching byte's first bit
                const std::uint64_t before = bits == 0 ? 0 : ~0ull >> (64 - bits);
                if ((seen_high | (w & before)) & kHighs) high = true;
                return p + bits / 8;
            }
            seen_high |= w;
            p += 8;
        }
        if (seen_high & kHighs) high = true;
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) high = true;
    }
    return p;
}

// Takes any value and keeps nothing: the check-only pass over buffered
// content.
struct Ignore {
    void null() {}
    void boolean(bool) {}
    void string(std::string_view) {}
    void number(const Number&) {}
    void begin_array() {}
    void end_array() {}
    void begin_object() {}
    void key(std::string_view) {}
    void end_object() {}
};

// Eight hexadecimal digits (either case) at `s` as the four bytes they
// spell, first digit highest, into `out`; false when one is not a digit.
// The eight are checked and converted together in the bytes of one word,
// which reading ids at once spends most of its time on otherwise.
bool hex8(const char* s, std::uint8_t* out) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = kOnes * 0x80;
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    // ASCII only: each range test below then stays within its byte.
    if (w & kHighs) return false;
    // The top bit of each byte of x (below 0x80) that lies in [lo, hi].
    const auto in_range = [](std::uint64_t x, std::uint64_t lo, std::uint64_t hi) {
        return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHighs;
    };
    const std::uint64_t digit = in_range(w, '0', '9');
    const std::uint64_t letter = in_range(w | kOnes * 0x20, 'a', 'f');
    if ((digit | letter) != kHighs) return false;
    // A digit's low four bits are its value; a letter's are its value less 9.
    std::uint64_t n = (w & kOnes * 0x0F) + (letter >> 7) * 9;
    // Each pair of digits into the low byte of its 16 bits, then the four
    // bytes together at the bottom, in text order.
    n = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFull;
    n = (n | (n >> 8)) & 0x0000FFFF0000FFFFull;
    n = (n | (n >> 16)) & 0xFFFFFFFFull;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return true;
}

// Powers of ten that doubles and floats hold exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a number given as its sign, its digits as one integer `v`
// (`count` of them, at most 19) and how many of them follow the decimal
// point (-1 without a point), when both the digits and the power of ten are
// exact in F: one correctly rounded division then gives the same value as
// the full conversion. False otherwise, and for integers beyond what the
// integer kinds hold ("-0" and larger magnitudes are floats).
template <class F>
bool exact_value(bool negative, std::uint64_t v, int count, int fraction, F& out) {
    if (count > 19) return false;
    if (fraction < 0) {
        // Integers convert from their exact value, as the general path does.
        if (negative && (v == 0 || v > static_cast<std::uint64_t>(INT64_MAX))) return false;
        out = negative ? static_cast<F>(-static_cast<std::int64_t>(v)) : static_cast<F>(v);
        return true;
    }
    constexpr bool single = std::is_same_v<F, float>;
    constexpr std::uint64_t kMaxExact = single ? (1ull << 24) : (1ull << 53);
    constexpr int kMaxPow = single ? 10 : 22;
    if (v > kMaxExact || fraction > kMaxPow) return false;
    const F value = static_cast<F>(v) / static_cast<F>(kExactPow10[fraction]);
    out = negative ? -value : value;
    return true;
}

// exact_value of a well-formed number text without exponent ("-12.5").
template <class F>
bool exact_decimal(const char* s, const char* e, F& out) {
    const bool negative = *s == '-';
    if (negative) ++s;
    std::uint64_t v = 0;
    int count = 0;
    int fraction = -1;
    for (; s < e; ++s) {
        if (*s == '.') {
            fraction = 0;
            continue;
        }
        if (++count > 19) return false;
        v = v * 10 + static_cast<std::uint64_t>(*s - '0');
        if (fraction >= 0) ++fraction;
    }
    return exact_value(negative, v, count, fraction, out);
}

// Whether a number whose conversion ran out of range was too large (rather
// than too small, which reads as zero).
bool magnitude_above_one(const char* s, const char* e) {
    if (s < e && *s == '-') ++s;
    bool seen = false;
    long long int_digits = 0;
    long long frac_zeros = 0;
    while (s < e && *s >= '0' && *s <= '9') {
        if (*s != '0') seen = true;
        if (seen) ++int_digits;
        ++s;
    }
    if (s < e && *s == '.') {
        ++s;
        while (s < e && *s >= '0' && *s <= '9') {
            if (!seen) {
                if (*s == '0') {
                    ++frac_zeros;
                } else {
                    seen = true;
                }
            }
            ++s;
        }
    }
    long long exp = 0;
    if (s < e && (*s == 'e' || *s == 'E')) {
        ++s;
        bool neg = false;
        if (s < e && (*s == '+' || *s == '-')) neg = *s++ == '-';
        while (s < e && *s >= '0' && *s <= '9') {
            if (exp < 1'000'000'000) exp = exp * 10 + (*s - '0');
            ++s;
        }
        if (neg) exp = -exp;
    }
    return (int_digits > 0 ? int_digits : -frac_zeros) + exp > 0;
}

// Whether the significand of the number text in [s, e) has a non-zero digit.
bool nonzero_digit(const char* s, const char* e) {
    for (; s < e && *s != 'e' && *s != 'E'; ++s) {
        if (*s >= '1' && *s <= '9') return true;
    }
    return false;
}

}  // namespace

Position TextReader::position_of(std::size_t index) const {
    Position pos{1, 0};
    for (const char* q = begin_; q < begin_ + index; ++q) {
        if (*q == '\n') {
            ++pos.line;
            pos.column = 0;
        } else {
            ++pos.column;
        }
    }
    return pos;
}

bool TextReader::fail_at(Code code, std::size_t index) {
    error_ = Error(std::string(code_text(code)), position_of(index));
    return false;
}

bool TextReader::ident(const char* rest) {
    for (; *rest; ++rest) {
        if (p_ == end_) return err(Code::EofWhileParsingValue);
        if (*p_++ != *rest) return err(Code::ExpectedSomeIdent);
    }
    return true;
}

// The value at the cursor is of the wrong kind: read it far enough to name
// it, then report it against what the codec expected.
bool TextReader::peek_invalid_type(std::string_view expecting) {
    const int c = p_ < end_ ? static_cast<unsigned char>(*p_) : 0;
    std::string found;
    switch (c) {
        case 'n': ++p_; if (!ident("ull")) return false; found = "null"; break;
        case 't': ++p_; if (!ident("rue")) return false; found = "boolean `true`"; break;
        case 'f': ++p_; if (!ident("alse")) return false; found = "boolean `false`"; break;
        case '"': {
            ++p_;
            std::string_view s;
            if (!parse_str(s)) return false;
            found = describe_string(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            if (c == '-' || (c >= '0' && c <= '9')) {
                if (c == '-') ++p_;
                Number n;
                if (!parse_number(c != '-', n, false)) return false;
                found = describe_number(n);
                break;
            }
            return peek_err(Code::ExpectedSomeValue);
        }
    }
    error_ = Error::invalid_type(found, expecting);
    return fixed();
}

bool TextReader::read_number_value(Number& n, std::string_view expecting, bool single) {
    int c = ws();
    if (c < 0) return peek_err(Code::EofWhileParsingValue);
    if (c == '-') {
        ++p_;
        return parse_number(false, n, single);
    }
    if (c >= '0' && c <= '9') return parse_number(true, n, single);
    return peek_invalid_type(expecting);
}

// Grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; the sign has
// been consumed. Integers stay exact while they fit 64 bits; everything else
// is converted once, correctly rounded, from the scanned text.
bool TextReader::parse_number(bool positive, Number& n, bool single) {
    const char* start = positive ? p_ : p_ - 1;
    if (p_ == end_) return err(Code::EofWhileParsingValue);
    const char first = *p_++;
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
        if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return peek_err(Code::InvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            const auto digit = static_cast<std::uint64_t>(*p_ - '0');
            if (!overflow) {
                if (significand > (UINT64_MAX - digit) / 10) {
                    overflow = true;
                } else {
                    significand = significand * 10 + digit;
                }
            }
            ++p_;
        }
    } else {
        return err(Code::InvalidNumber);
    }
    bool is_float = overflow;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == digits) {
            return peek_err(p_ < end_ ? Code::InvalidNumber : Code::EofWhileParsingValue);
        }
        is_float = true;
    }
    const bool has_exponent = p_ < end_ && (*p_ == 'e' || *p_ == 'E');
    if (has_exponent) {
        ++p_;
        bool positive_exp = true;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exp = *p_++ == '+';
        if (p_ == end_) return err(Code::EofWhileParsingValue);
        const char d = *p_++;
        if (d < '0' || d > '9') return err(Code::InvalidNumber);
        // An exponent beyond 32 bits is out of range as soon as it is seen,
        // unless it can only make the number zero.
        std::int64_t exp = d - '0';
        bool exp_overflow = false;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            const int digit = *p_++ - '0';
            if (exp_overflow) continue;
            if (exp > (INT32_MAX - digit) / 10) {
                if (nonzero_digit(start, p_) && positive_exp) return err(Code::NumberOutOfRange);
                exp_overflow = true;
            } else {
                exp = exp * 10 + digit;
            }
        }
        is_float = true;
    }
    if (!is_float) {
        if (positive) {
            n.kind = Number::U64;
            n.u = significand;
            return true;
        }
        // "-0" and magnitudes beyond i64 become floats, so they keep their sign and size.
        if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.kind = Number::I64;
            n.i = static_cast<std::int64_t>(0 - significand);
            return true;
        }
    }
    n.kind = Number::F64;
    if (!has_exponent) {
        if (single) {
            float f = 0;
            if (exact_decimal(start, p_, f)) {
                n.f = f;
                return true;
            }
        } else if (exact_decimal(start, p_, n.f)) {
            return true;
        }
    }
    if (single) {
        float f = 0;
        const auto r = std::from_chars(start, p_, f);
        if (r.ec == std::errc::result_out_of_range) {
            if (magnitude_above_one(start, p_)) return err(Code::NumberOutOfRange);
            f = positive ? 0.0f : -0.0f;
        }
        n.f = f;
    } else {
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            if (magnitude_above_one(start, p_)) return err(Code::NumberOutOfRange);
            d = positive ? 0.0 : -0.0;
        }
        n.f = d;
    }
    return true;
}

bool TextReader::decode_hex(std::uint16_t& out) {
    out = 0;
    if (end_ - p_ < 4) {
        p_ = end_;
        return err(Code::EofWhileParsingString);
    }
    for (int k = 0; k < 4; ++k) {
        const char c = *p_++;
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return err(Code::InvalidEscape);
        }
        out = static_cast<std::uint16_t>(out * 16 + v);
    }
    return true;
}

// After a backslash: appends the decoded character to scratch_.
bool TextReader::parse_escape() {
    if (p_ == end_) return err(Code::EofWhileParsingString);
    const char c = *p_++;
    switch (c) {
        case '"': scratch_.push_back('"'); return true;
        case '\\': scratch_.push_back('\\'); return true;
        case '/': scratch_.push_back('/'); return true;
        case 'b': scratch_.push_back('\b'); return true;
        case 'f': scratch_.push_back('\f'); return true;
        case 'n': scratch_.push_back('\n'); return true;
        case 'r': scratch_.push_back('\r'); return true;
        case 't': scratch_.push_back('\t'); return true;
        case 'u': break;
        default: return err(Code::InvalidEscape);
    }
    std::uint16_t n1;
    if (!decode_hex(n1)) return false;
    std::uint32_t code = n1;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return err(Code::LoneLeadingSurrogateInHexEscape);
    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
        if (p_ == end_) return err(Code::EofWhileParsingString);
        if (*p_ != '\\') {
            ++p_;
            return err(Code::UnexpectedEndOfHexEscape);
        }
        ++p_;
        if (p_ == end_) return err(Code::EofWhileParsingString);
        if (*p_ != 'u') {
            ++p_;
            return err(Code::UnexpectedEndOfHexEscape);
        }
        ++p_;
        std::uint16_t n2;
        if (!decode_hex(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return err(Code::LoneLeadingSurrogateInHexEscape);
        code = ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00u)) + 0x10000;
    }
    append_utf8(scratch_, code);
    return true;
}

// The opening quote has been consumed. `out` views the input when the string
// has no escapes, else scratch_.
bool TextReader::parse_str(std::string_view& out) {
    const char* start = p_;
    bool copied = false;
    bool high = false;
    for (;;) {
        p_ = scan_plain(p_, end_, high);
        if (p_ == end_) return err(Code::EofWhileParsingString);
        const char c = *p_;
        if (c == '"') {
            if (!copied) {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
            } else {
                scratch_.append(start, p_);
                out = scratch_;
            }
            ++p_;
            // Pure ASCII needs no check; decoded escapes are checked with the rest.
            if ((high || copied) && !valid_utf8(out)) return err(Code::InvalidUnicodeCodePoint);
            return true;
        }
        if (c == '\\') {
            if (!copied) {
                scratch_.clear();
                copied = true;
            }
            scratch_.append(start, p_);
            ++p_;
            if (!parse_escape()) return false;
            start = p_;
            continue;
        }
        ++p_;
        return err(Code::ControlCharacterWhileParsingString);
    }
}

bool TextReader::ignore_str() {
    bool high = false;
    for (;;) {
        p_ = scan_plain(p_, end_, high);
        if (p_ == end_) return err(Code::EofWhileParsingString);
        // A control character is reported where it stands, unconsumed.
        if (*p_ != '"' && *p_ != '\\') return err(Code::ControlCharacterWhileParsingString);
        const char c = *p_++;
        if (c == '"') return true;
        if (p_ == end_) return err(Code::EofWhileParsingString);
        const char e = *p_++;
        switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u': {
                std::uint16_t ignored;
                if (!decode_hex(ignored)) return false;
                break;
            }
            default: return err(Code::InvalidEscape);
        }
    }
}

// Skips a value without looking at it, iteratively: an ignored value may
// nest as deep as it likes without touching the stack.
bool TextReader::skip_value() {
    std::string frames;
    char enclosing = 0;
    for (;;) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        char frame = 0;
        switch (c) {
            case 'n': ++p_; if (!ident("ull")) return false; break;
            case 't': ++p_; if (!ident("rue")) return false; break;
            case 'f': ++p_; if (!ident("alse")) return false; break;
            case '"': ++p_; if (!ignore_str()) return false; break;
            case '[':
            case '{':
                if (enclosing) frames.push_back(enclosing);
                enclosing = 0;
                ++p_;
                frame = static_cast<char>(c);
                break;
            default: {
                if (c != '-' && (c < '0' || c > '9')) return peek_err(Code::ExpectedSomeValue);
                if (c == '-') ++p_;
                // Shape only; the value is not converted.
                if (p_ == end_) return err(Code::InvalidNumber);
                const char d = *p_++;
                if (d == '0') {
                    if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return peek_err(Code::InvalidNumber);
                } else if (d >= '1' && d <= '9') {
                    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
                } else {
                    return err(Code::InvalidNumber);
                }
                if (p_ < end_ && *p_ == '.') {
                    ++p_;
                    const char* digits = p_;
                    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
                    if (p_ == digits) return peek_err(Code::InvalidNumber);
                }
                if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
                    ++p_;
                    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
                    if (p_ == end_) return err(Code::InvalidNumber);
                    const char e = *p_++;
                    if (e < '0' || e > '9') return err(Code::InvalidNumber);
                    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
                }
                break;
            }
        }
        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!frames.empty()) {
            frame = frames.back();
            frames.pop_back();
            accept_comma = true;
        } else {
            return true;
        }
        for (;;) {
            c = ws();
            if (c == ',' && accept_comma) {
                ++p_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++p_;
                if (frames.empty()) return true;
                frame = frames.back();
                frames.pop_back();
                accept_comma = true;
                continue;
            }
            if (c < 0) {
                return peek_err(frame == '[' ? Code::EofWhileParsingList
                                             : Code::EofWhileParsingObject);
            }
            if (accept_comma) {
                return peek_err(frame == '[' ? Code::ExpectedListCommaOrEnd
                                             : Code::ExpectedObjectCommaOrEnd);
            }
            break;
        }
        if (frame == '{') {
            c = ws();
            if (c == '"') {
                ++p_;
            } else {
                return peek_err(c < 0 ? Code::EofWhileParsingObject : Code::KeyMustBeAString);
            }
            if (!ignore_str()) return false;
            c = ws();
            if (c == ':') {
                ++p_;
            } else {
                return peek_err(c < 0 ? Code::EofWhileParsingObject : Code::ExpectedColon);
            }
        }
        enclosing = frame;
    }
}

// Skips a value the way it would be buffered: containers count toward the
// depth limit, numbers must be in range and strings must decode.
bool TextReader::skip_buffered() {
    Ignore ignored;
    return read_any(ignored);
}

bool TextReader::read_plain_uuid(utils::Uuid& out) {
    if (ws() != '"' || end_ - p_ < 38 || p_[37] != '"') return false;
    const char* s = p_ + 1;
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    // The 32 digits without their hyphens: 8, 4 + 4, 4 + 4 and 8.
    char digits[32];
    std::memcpy(digits, s, 8);
    std::memcpy(digits + 8, s + 9, 4);
    std::memcpy(digits + 12, s + 14, 4);
    std::memcpy(digits + 16, s + 19, 4);
    std::memcpy(digits + 20, s + 24, 12);
    utils::Uuid::Bytes bytes;
    const bool ok = hex8(digits, bytes.data()) & hex8(digits + 8, bytes.data() + 4) &
                    hex8(digits + 16, bytes.data() + 8) & hex8(digits + 24, bytes.data() + 12);
    if (!ok) return false;
    out = utils::Uuid(bytes);
    p_ += 38;
    return true;
}

template <class F>
bool TextReader::read_short_decimal(F& out) {
    if (ws() < 0) return false;
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    const char* digits = q;
    std::uint64_t v = 0;
    while (q < end_ && static_cast<unsigned char>(*q - '0') < 10) {
        v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        ++q;
    }
    std::ptrdiff_t count = q - digits;
    if (count == 0 || (count > 1 && *digits == '0')) return false;
    std::ptrdiff_t fraction = -1;
    if (q < end_ && *q == '.') {
        const char* start = ++q;
        while (q < end_ && static_cast<unsigned char>(*q - '0') < 10) {
            v = v * 10 + static_cast<std::uint64_t>(*q - '0');
            ++q;
        }
        fraction = q - start;
        if (fraction == 0) return false;
        count += fraction;
    }
    // Beyond 19 digits `v` has wrapped; exact_value refuses such counts.
    if (count > 19 || (q < end_ && (*q == 'e' || *q == 'E'))) return false;
    if (!exact_value(negative, v, static_cast<int>(count), static_cast<int>(fraction), out)) return false;
    p_ = q;
    return true;
}
template bool TextReader::read_short_decimal(double&);
template bool TextReader::read_short_decimal(float&);

bool TextReader::end_seq() {
    const int c = ws();
    if (c == ']') {
        ++p_;
        return true;
    }
    if (c == ',') {
        ++p_;
        return peek_err(ws() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
    }
    return peek_err(c < 0 ? Code::EofWhileParsingList : Code::TrailingCharacters);
}

bool TextReader::end_map() {
    const int c = ws();
    if (c == '}') {
        ++p_;
        return true;
    }
    if (c == ',') return peek_err(Code::TrailingComma);
    return peek_err(c < 0 ? Code::EofWhileParsingObject : Code::TrailingCharacters);
}

// Buffered content must hold exactly the elements its reader took.
bool TextReader::check_rest(Seq& seq) {
    // A variant's tag element is not content, even when nothing was read.
    if (seq.skip_first_) {
        seq.skip_first_ = false;
        const int k = seq.step();
        if (k < 0) return false;
        if (k > 0 && !skip_value()) return false;
    }
    const std::size_t taken = seq.count();
    std::size_t rest = 0;
    for (;;) {
        const int k = seq.step();
        if (k < 0) return false;
        if (k == 0) break;
        if (!skip_value()) return false;
        ++rest;
    }
    if (rest == 0) return true;
    std::string expected = std::to_string(taken) + (taken == 1 ? " element" : " elements");
    return fail(Error::invalid_length(taken + rest, expected + " in sequence"));
}

bool TextReader::read_identifier(const NameTable& names, std::size_t& index, bool allow_index) {
    int c = ws();
    if (c < 0) return peek_err(Code::EofWhileParsingValue);
    if (c == '"') {
        ++p_;
        std::string_view s;
        if (!parse_str(s)) return false;
        index = names.find(s);
        if (index == names.count) {
            error_ = Error::unknown_variant(s, names.expected);
            return fixed();
        }
        return true;
    }
    if (allow_index && (c == '-' || (c >= '0' && c <= '9'))) {
        if (c == '-') ++p_;
        Number n;
        if (!parse_number(c != '-', n, false)) return false;
        if (n.kind == Number::U64) {
            if (n.u < names.count) {
                index = static_cast<std::size_t>(n.u);
                return true;
            }
            error_ = variant_index_error(n, names.count);
        } else {
            error_ = Error::invalid_type(describe_number(n), "variant identifier");
        }
        return fixed();
    }
    return peek_invalid_type("variant identifier");
}

bool TextReader::find_tag(int c, std::string_view tag, std::string_view expecting,
                          const NameTable& names, std::size_t& index) {
    bool found = false;
    if (c == '{') {
        return map_body([&](Map& map) {
            std::string_view key;
            for (;;) {
                const int k = map.next(key);
                if (k < 0) return false;
                if (k == 0) break;
                if (key == tag) {
                    if (found) return fail(Error::duplicate_field(tag));
                    if (!map.value() || !read_identifier(names, index, buffered_)) return false;
                    found = true;
                } else if (!map.value() || !skip_buffered()) {
                    return false;
                }
            }
            if (!found) return fail(Error::missing_field(tag));
            return true;
        });
    }
    if (c == '[') {
        return seq_body([&](Seq& seq) {
            int k = seq.next();
            if (k < 0) return false;
            if (k == 0) return fail(Error::missing_field(tag));
            if (!read_identifier(names, index, buffered_)) return false;
            for (;;) {
                k = seq.next();
                if (k < 0) return false;
                if (k == 0) return true;
                if (!skip_buffered()) return false;
            }
        });
    }
    // Any other value: read it whole, then refuse it.
    Describe d;
    if (!read_any(d)) return false;
    return fail(Error::invalid_type(d.found, expecting));
}

bool TextReader::read_enum(const NameTable& names, std::size_t& index, std::string_view wrong_type) {
    int c = ws();
    if (c < 0) return peek_err(Code::EofWhileParsingValue);
    if (c == '"') return read_identifier(names, index, false);
    if (!buffered_) {
        if (c != '{') return wrong_type.empty() ? peek_err(Code::ExpectedSomeValue) : peek_invalid_type(wrong_type);
        if (--depth_ == 0) return peek_err(Code::RecursionLimitExceeded);
        ++p_;
        if (!read_identifier(names, index, false)) return false;
        c = ws();
        if (c != ':') return peek_err(c < 0 ? Code::EofWhileParsingObject : Code::ExpectedColon);
        ++p_;
        c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        if (c != 'n') return peek_invalid_type("unit");
        ++p_;
        if (!ident("ull")) return false;
        ++depth_;
        c = ws();
        if (c == '}') {
            ++p_;
            return true;
        }
        return err(c < 0 ? Code::EofWhileParsingObject : Code::ExpectedSomeValue);
    }
    // Buffered content: a one-key object whose value is null or {}.
    if (c != '{') {
        Describe d;
        if (!read_any(d)) return false;
        return fail(Error::invalid_type(d.found, "string or map"));
    }
    const char* start = p_;
    std::size_t members = 0;
    {
        ++p_;
        Map counter(*this);
        std::string_view key;
        for (;;) {
            const int k = counter.next(key);
            if (k < 0) return false;
            if (k == 0) break;
            ++members;
            if (!counter.skip()) return false;
        }
        ++p_;
    }
    if (members != 1) return fail(Error::invalid_value("map", "map with a single key"));
    const char* after = p_;
    p_ = start + 1;
    if (!read_identifier(names, index, false)) return false;
    ws();
    ++p_;  // ':'
    c = ws();
    if (c == 'n') {
        p_ = after;
        return true;
    }
    if (c == '{') {
        ++p_;
        if (ws() == '}') {
            p_ = after;
            return true;
        }
        --p_;
        return fail(Error::invalid_type("map", "unit"));
    }
    Describe d;
    if (!read_any(d)) return false;
    return fail(Error::invalid_type(d.found, "unit"));
}

}  // namespace tavik::json::detail

#pragma once
// Pull reader over JSON text. Codecs drive it; it tokenises on demand and
// never builds a tree. Positions follow one rule: a syntax error names the
// byte where it was seen, and a record-level error (missing field, unknown
// variant …) takes the position the reader has reached when the enclosing
// value gives up, which is why every container read below finishes its
// closing bracket before it reports.
//
// "Buffered" mode is the second pass over an internally tagged object: the
// tag has been found, and the same bytes are read again as the variant's
// content. Errors found then carry no position of their own (the enclosing
// value supplies one), an empty object stands for a unit value, and a short
// or long array is reported by element counts rather than by position.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/json/detail/names.hpp"
#include "utils/json/json_error.hpp"
#include "utils/uuid.hpp"

namespace tavik::json::detail {

enum class Code {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};
std::string_view code_text(Code code);

// Containers nested deeper than this fail with "recursion limit exceeded".
inline constexpr int kDepthLimit = 128;

// A parsed JSON number, kept in the kind the text spelled.
struct Number {
    enum Kind : std::uint8_t { U64, I64, F64 } kind = U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    // The number converted to a floating-point field's type.
    template <class F>
    F as() const {
        return kind == U64 ? static_cast<F>(u) : kind == I64 ? static_cast<F>(i) : static_cast<F>(f);
    }
};
std::string describe_number(const Number& n);

// Integer visitor of the reader: accepts the number when it fits T.
template <class T>
bool integer_fits(const Number& n, T& out) {
    if (n.kind == Number::F64) return false;
    if (n.kind == Number::U64) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(n.u);
        return true;
    }
    if constexpr (std::is_signed_v<T>) {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n.i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(n.i);
        return true;
    } else {
        return false;
    }
}

template <class T>
consteval std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

// Builds the error for a number that the integer visitor refused.
Error integer_error(const Number& n, std::string_view type_name);
// Variant selected by position (buffered content only).
Error variant_index_error(const Number& n, std::size_t count);

class TextReader {
public:
    static constexpr bool kPositions = true;

    explicit TextReader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Error take_error() { return std::move(error_); }
    bool buffered() const { return buffered_; }

    // Fails with an error of the codec's own (position added later).
    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }

    // After the whole document: only whitespace may follow.
    bool finish() {
        if (ws() >= 0) return peek_err(Code::TrailingCharacters);
        return true;
    }

    // ---- scalar values -------------------------------------------------

    bool read_bool(bool& out) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        if (c == 't') {
            ++p_;
            if (!ident("rue")) return false;
            out = true;
            return true;
        }
        if (c == 'f') {
            ++p_;
            if (!ident("alse")) return false;
            out = false;
            return true;
        }
        return peek_invalid_type("a boolean");
    }

    template <class T>
    bool read_integer(T& out) {
        if (read_small_integer(out)) return true;
        Number n;
        if (!read_number_value(n, integer_name<T>(), false)) return false;
        if (integer_fits(n, out)) return true;
        error_ = integer_error(n, integer_name<T>());
        return fixed();
    }

    bool read_f64(double& out) {
        if (read_short_decimal(out)) return true;
        Number n;
        if (!read_number_value(n, "f64", false)) return false;
        out = n.as<double>();
        return true;
    }

    bool read_f32(float& out) {
        if (read_short_decimal(out)) return true;
        Number n;
        if (!read_number_value(n, "f32", true)) return false;
        out = n.as<float>();
        return true;
    }

    bool read_string(std::string& out) {
        return read_str("a string", [&](std::string_view s) {
            out.assign(s);
            return true;
        });
    }

    // An id in its usual form, 36 characters "xxxxxxxx-xxxx-…" in quotes,
    // read at once. Consumes nothing and returns false for anything else,
    // which the general string path then reads (and words any refusal).
    bool read_plain_uuid(utils::Uuid& out);

    // A string handed to `visit` (valid until the next read); `visit` returns
    // false after calling fail().
    template <class F>
    bool read_str(std::string_view expecting, F&& visit) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        if (c != '"') return peek_invalid_type(expecting);
        ++p_;
        std::string_view s;
        if (!parse_str(s)) return false;
        if (!visit(s)) return fixed();
        return true;
    }

    // Null reads as absent; anything else is handed to `some`.
    template <class F>
    bool read_option(F&& some, bool& present) {
        if (ws() == 'n') {
            ++p_;
            present = false;
            return ident("ull");
        }
        present = true;
        return some();
    }

    // ---- containers ----------------------------------------------------

    class Seq {
    public:
        explicit Seq(TextReader& r) : r_(r) {}
        // 1: an element follows (read it with the codec), 0: end, -1: error.
        int next() {
            if (skip_first_) {
                skip_first_ = false;
                int k = step();
                if (k <= 0) return k;
                if (!r_.skip_value()) return -1;
            }
            int k = step();
            if (k > 0) ++count_;
            return k;
        }
        std::size_t count() const { return count_; }

    private:
        friend class TextReader;
        int step() {
            int c = r_.ws();
            if (c == ']') return 0;
            if (c == ',' && !first_) {
                ++r_.p_;
                c = r_.ws();
            } else if (c >= 0) {
                if (!first_) return r_.peek_err(Code::ExpectedListCommaOrEnd) ? 1 : -1;
                first_ = false;
            } else {
                return r_.peek_err(Code::EofWhileParsingList) ? 1 : -1;
            }
            if (c == ']') return r_.peek_err(Code::TrailingComma) ? 1 : -1;
            if (c < 0) return r_.peek_err(Code::EofWhileParsingValue) ? 1 : -1;
            return 1;
        }
        TextReader& r_;
        bool first_ = true;
        bool skip_first_ = false;
        std::size_t count_ = 0;
    };

    class Map {
    public:
        explicit Map(TextReader& r) : r_(r) {}
        // 1: `key` holds the next key (valid until the value is read),
        // 0: end of object, -1: error. The value is read with value().
        int next(std::string_view& key) {
            bool expected = false;
            return next(key, [](const char*, std::size_t) { return std::size_t{0}; }, expected);
        }
        // As next(), first asking `at_expected(text, available)` for the
        // length of the quoted key the caller expects next, if the text
        // starts with it: that key is then taken without being scanned, and
        // `expected` is set.
        template <class AtExpected>
        int next(std::string_view& key, AtExpected&& at_expected, bool& expected) {
            expected = false;
            for (;;) {
                int c = r_.ws();
                if (c == '}') return 0;
                if (c == ',' && !first_) {
                    ++r_.p_;
                    c = r_.ws();
                } else if (c >= 0) {
                    if (!first_) return fail(Code::ExpectedObjectCommaOrEnd);
                    first_ = false;
                } else {
                    return fail(Code::EofWhileParsingObject);
                }
                if (c == '"') {
                    if (hidden_.empty()) {
                        const std::size_t n =
                            at_expected(r_.p_, static_cast<std::size_t>(r_.end_ - r_.p_));
                        if (n != 0) {
                            key = std::string_view(r_.p_ + 1, n - 2);
                            r_.p_ += n;
                            expected = true;
                            return 1;
                        }
                    }
                    ++r_.p_;
                    if (!r_.parse_str(key)) return -1;
                    if (!hidden_.empty() && key == hidden_) {
                        if (!value() || !r_.skip_value()) return -1;
                        continue;
                    }
                    return 1;
                }
                if (c == '}') return fail(Code::TrailingComma);
                if (c < 0) return fail(Code::EofWhileParsingValue);
                return fail(Code::KeyMustBeAString);
            }
        }
        // Consumes the ':' before a value.
        bool value() {
            int c = r_.ws();
            if (c == ':') {
                ++r_.p_;
                return true;
            }
            return r_.peek_err(c < 0 ? Code::EofWhileParsingObject : Code::ExpectedColon);
        }
        bool skip() { return value() && r_.skip_value(); }

    private:
        friend class TextReader;
        int fail(Code code) {
            r_.peek_err(code);
            return -1;
        }
        TextReader& r_;
        bool first_ = true;
        std::string_view hidden_;
    };

    // A JSON array read element by element: each(Seq&) loops over it.
    template <class F>
    bool read_seq(std::string_view expecting, F&& each) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        if (c != '[') return peek_invalid_type(expecting);
        return seq_body(each);
    }

    template <class F>
    bool read_map(std::string_view expecting, F&& each) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        if (c != '{') return peek_invalid_type(expecting);
        return map_body(each);
    }

    // A record: an object (on_map) or the array of its field values (on_seq).
    template <class OnMap, class OnSeq>
    bool read_struct(std::string_view expecting, OnMap&& on_map, OnSeq&& on_seq) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        if (c == '{') return map_body(on_map);
        if (c == '[') return seq_body(on_seq);
        return peek_invalid_type(expecting);
    }

    // A name-only enumeration: "name", {"name": null}, and in buffered
    // content also {"name": {}}. Sets `index` from the name table. Any
    // other value fails as "expected value", or, given `wrong_type`, as
    // "invalid type: …, expected <wrong_type>".
    bool read_enum(const NameTable& names, std::size_t& index, std::string_view wrong_type = {});

    // Internally tagged enumeration: finds the tag wherever it stands, then
    // reads the same object again as the variant's content.
    template <class Body>
    bool read_tagged(std::string_view tag, std::string_view expecting, const NameTable& names,
                     Body&& body) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        const char* start = p_;
        std::size_t index = 0;
        if (!find_tag(c, tag, expecting, names, index)) return fixed();
        const char* after = p_;
        p_ = start;
        const bool was_buffered = buffered_;
        buffered_ = true;
        if (c == '{') {
            pending_hidden_ = tag;
        } else {
            pending_skip_first_ = true;
        }
        const bool ok = body(index);
        buffered_ = was_buffered;
        pending_hidden_ = {};
        pending_skip_first_ = false;
        p_ = after;
        return ok;
    }

    // Skips one value of any kind (an unknown key's value).
    bool skip_value();

    // Streams any value to a handler (used for untyped passthrough values).
    template <class H>
    bool read_any(H& h) {
        int c = ws();
        if (c < 0) return peek_err(Code::EofWhileParsingValue);
        switch (c) {
            case 'n': ++p_; if (!ident("ull")) return false; h.null(); return true;
            case 't': ++p_; if (!ident("rue")) return false; h.boolean(true); return true;
            case 'f': ++p_; if (!ident("alse")) return false; h.boolean(false); return true;
            case '"': {
                ++p_;
                std::string_view s;
                if (!parse_str(s)) return false;
                h.string(s);
                return true;
            }
            case '[':
                return seq_body([&](Seq& seq) {
                    h.begin_array();
                    for (;;) {
                        int k = seq.next();
                        if (k < 0) return false;
                        if (k == 0) break;
                        if (!read_any(h)) return false;
                    }
                    h.end_array();
                    return true;
                });
            case '{':
                return map_body([&](Map& map) {
                    h.begin_object();
                    std::string_view key;
                    for (;;) {
                        int k = map.next(key);
                        if (k < 0) return false;
                        if (k == 0) break;
                        h.key(key);
                        if (!map.value() || !read_any(h)) return false;
                    }
                    h.end_object();
                    return true;
                });
            default: {
                if (c != '-' && (c < '0' || c > '9')) return peek_err(Code::ExpectedSomeValue);
                Number n;
                if (c == '-') ++p_;
                if (!parse_number(c != '-', n, false)) return false;
                h.number(n);
                return true;
            }
        }
    }

private:
    friend class Seq;
    friend class Map;

    std::size_t index() const { return static_cast<std::size_t>(p_ - begin_); }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

    int ws() {
        while (p_ < end_) {
            const char c = *p_;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++p_;
            } else {
                return static_cast<unsigned char>(c);
            }
        }
        return -1;
    }

    Position position_of(std::size_t index) const;
    bool fail_at(Code code, std::size_t index);
    bool err(Code code) { return fail_at(code, index()); }
    bool peek_err(Code code) { return fail_at(code, std::min(size(), index() + 1)); }
    // Gives an error without a position the current one (not while reading
    // buffered content, whose errors have no position of their own).
    bool fixed() {
        if (!buffered_ && !error_.position()) error_.set_position(position_of(index()));
        return false;
    }

    bool ident(const char* rest);

    // The common number forms read without the general scan: a plain
    // integer that fits T, and a short decimal that converts exactly. They
    // consume nothing and return false for any other text (including every
    // text that is refused), which the general path then reads.
    template <class T>
    bool read_small_integer(T& out) {
        if (ws() < 0) return false;
        const char* q = p_;
        const bool negative = *q == '-';
        if (negative) ++q;
        const char* digits = q;
        std::uint64_t v = 0;
        // 18 digits cannot overflow either sign.
        while (q < end_ && q - digits < 18 && static_cast<unsigned char>(*q - '0') < 10) {
            v = v * 10 + static_cast<std::uint64_t>(*q - '0');
            ++q;
        }
        const std::ptrdiff_t count = q - digits;
        if (count == 0 || (count > 1 && *digits == '0')) return false;
        if (q < end_ && (static_cast<unsigned char>(*q - '0') < 10 || *q == '.' || *q == 'e' ||
                         *q == 'E'))
            return false;
        if (negative) {
            // "-0" is a float to the general path.
            if constexpr (!std::is_signed_v<T>) return false;
            if (v == 0) return false;
            const auto i = -static_cast<std::int64_t>(v);
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
            out = static_cast<T>(i);
        } else {
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(v);
        }
        p_ = q;
        return true;
    }
    template <class F>
    bool read_short_decimal(F& out);
    bool peek_invalid_type(std::string_view expecting);
    bool read_number_value(Number& n, std::string_view expecting, bool single);
    bool parse_number(bool positive, Number& n, bool single);
    bool parse_str(std::string_view& out);
    bool parse_escape();
    bool decode_hex(std::uint16_t& out);
    bool ignore_str();
    bool skip_buffered();
    bool find_tag(int c, std::string_view tag, std::string_view expecting, const NameTable& names,
                  std::size_t& index);
    bool read_identifier(const NameTable& names, std::size_t& index, bool allow_index);
    bool check_rest(Seq& seq);

    bool end_seq();
    bool end_map();

    template <class F>
    bool seq_body(F&& each) {
        if (--depth_ == 0) return peek_err(Code::RecursionLimitExceeded);
        ++p_;
        Seq seq(*this);
        if (pending_skip_first_) {
            seq.skip_first_ = true;
            pending_skip_first_ = false;
        }
        bool ok = each(seq);
        if (ok && buffered_) ok = check_rest(seq);
        ++depth_;
        if (ok) {
            if (!end_seq()) return false;
            return true;
        }
        Error first = std::move(error_);
        end_seq();
        error_ = std::move(first);
        return fixed();
    }

    template <class F>
    bool map_body(F&& each) {
        if (--depth_ == 0) return peek_err(Code::RecursionLimitExceeded);
        ++p_;
        Map map(*this);
        map.hidden_ = pending_hidden_;
        pending_hidden_ = {};
        bool ok = each(map);
        ++depth_;
        if (ok) {
            if (!end_map()) return false;
            return true;
        }
        Error first = std::move(error_);
        end_map();
        error_ = std::move(first);
        return fixed();
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = kDepthLimit;
    bool buffered_ = false;
    bool pending_skip_first_ = false;
    std::string_view pending_hidden_;
    std::string scratch_;
    Error error_;
};

}  // namespace tavik::json::detail

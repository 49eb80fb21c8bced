#pragma once
// Writes JSON text into a string through a StringBuffer, or through a
// SinkBuffer into a ByteSink: compact (no whitespace) or pretty (two spaces per level, ": "
// after keys, no final line break).

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/json/detail/number.hpp"
#include "utils/json/detail/sink_buffer.hpp"
#include "utils/json/detail/string_buffer.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::json::detail {

// `Out` is StringBuffer, SinkBuffer or std::string (all instantiated in
// text_writer.cpp).
template <class Out>
class BasicTextWriter {
public:
    BasicTextWriter(Out& out, bool pretty) : out_(out), pretty_(pretty) {}
    // Documents whose own format spells an infinite or undefined number as
    // null (their validation keeps such numbers out of files) write it so
    // instead of failing.
    void write_non_finite_as_null() { non_finite_null_ = true; }
    // Floats in the spelling content hashes are taken over
    // (append_canonical_f64).
    void write_canonical_numbers() { canonical_numbers_ = true; }

    Error take_error() { return std::move(error_); }
    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }

    bool null() {
        before_value();
        out_.append("null");
        return true;
    }
    bool boolean(bool b) {
        before_value();
        out_.append(b ? "true" : "false");
        return true;
    }
    bool u64(std::uint64_t v) {
        before_value();
        append_u64(out_, v);
        return true;
    }
    bool i64(std::int64_t v) {
        before_value();
        append_i64(out_, v);
        return true;
    }
    bool f64(double v);
    bool f32(float v);
    bool string(std::string_view s) {
        before_value();
        return append_string(s);
    }
    // A string the caller knows needs no escape (printable ASCII without
    // quote or backslash): an id, a name from a codec's table.
    bool plain_string(std::string_view s) {
        before_value();
        out_.push_back('"');
        out_.append(s.data(), s.size());
        out_.push_back('"');
        return true;
    }

    void begin_object() {
        before_value();
        out_.push_back('{');
        ++depth_;
        need_comma_ = false;
    }
    bool key(std::string_view k) {
        separate();
        const bool ok = append_string(k);
        if (pretty_) {
            out_.append(": ");
        } else {
            out_.push_back(':');
        }
        after_key_ = true;
        return ok;
    }
    // A key given as `"key":`, needing no escape (see QuotedName).
    void plain_key(std::string_view quoted_with_colon) {
        separate();
        out_.append(quoted_with_colon.data(), quoted_with_colon.size());
        if (pretty_) out_.push_back(' ');
        after_key_ = true;
    }
    void end_object() { close('}'); }
    void begin_array() {
        before_value();
        out_.push_back('[');
        ++depth_;
        need_comma_ = false;
    }
    void end_array() { close(']'); }

private:
    // Before a key, or a value that is an array element.
    void separate() {
        if (need_comma_) out_.push_back(',');
        if (pretty_) newline(depth_);
    }
    void before_value() {
        if (after_key_) {
            after_key_ = false;
        } else if (depth_ > 0) {
            separate();
        }
        need_comma_ = true;
    }
    void close(char c) {
        --depth_;
        if (pretty_ && need_comma_) newline(depth_);
        out_.push_back(c);
        need_comma_ = true;
    }
    void newline(int depth) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    bool append_string(std::string_view s);

    Out& out_;
    bool pretty_;
    bool non_finite_null_ = false;
    bool canonical_numbers_ = false;
    bool need_comma_ = false;
    bool after_key_ = false;
    int depth_ = 0;
    Error error_;
};

// TextWriter writes into the string as it goes; BufferedTextWriter, faster,
// through a StringBuffer whose finish() gives the string its length.
using TextWriter = BasicTextWriter<std::string>;
using BufferedTextWriter = BasicTextWriter<StringBuffer>;
using SinkWriter = BasicTextWriter<SinkBuffer>;

extern template class BasicTextWriter<StringBuffer>;
extern template class BasicTextWriter<SinkBuffer>;
extern template class BasicTextWriter<std::string>;

// Appends `s` quoted and escaped; false when it is not valid UTF-8.
template <class Out>
bool append_quoted(Out& out, std::string_view s);
Error non_finite_error(double value);
Error invalid_utf8_error();

}  // namespace tavik::json::detail

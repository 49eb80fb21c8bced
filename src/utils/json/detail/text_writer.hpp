#pragma once
// Writes JSON text straight into a string, or through a SinkBuffer into a
// ByteSink: compact (no whitespace) or pretty (two spaces per level, ": "
// after keys, no final line break).

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/json/detail/number.hpp"
#include "utils/json/detail/sink_buffer.hpp"
#include "utils/json/error.hpp"

namespace tavik::json::detail {

// `Out` is std::string or SinkBuffer (both instantiated in text_writer.cpp).
template <class Out>
class BasicTextWriter {
public:
    BasicTextWriter(Out& out, bool pretty) : out_(out), pretty_(pretty) {}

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
    bool need_comma_ = false;
    bool after_key_ = false;
    int depth_ = 0;
    Error error_;
};

using TextWriter = BasicTextWriter<std::string>;
using SinkWriter = BasicTextWriter<SinkBuffer>;

extern template class BasicTextWriter<std::string>;
extern template class BasicTextWriter<SinkBuffer>;

// Appends `s` quoted and escaped; false when it is not valid UTF-8.
template <class Out>
bool append_quoted(Out& out, std::string_view s);
Error non_finite_error(double value);
Error invalid_utf8_error();

}  // namespace tavik::json::detail

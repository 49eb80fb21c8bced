#include "mlt_engine/frame_cache/key_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "preview/descriptor/frame_descriptor.hpp"
#include "utils/json/detail/number.hpp"
#include "utils/json/detail/text_writer.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// One block per thread: keys are computed on many threads, often, and a
// descriptor's text is a few KiB to a few tens of KiB.
thread_local char t_block[kBlock];

// Which bytes a JSON string cannot carry as they stand: control characters,
// the quote and the backslash; and bytes of multi-byte UTF-8, which must be
// checked. A string without any is copied between its quotes.
constexpr auto kNotPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// The compact writer the JSON codecs drive (the members they call), writing
// exactly what the generic compact text writer writes.
class KeyTextWriter {
public:
    explicit KeyTextWriter(json::ByteSink& sink) : sink_(sink) {}
    KeyTextWriter(const KeyTextWriter&) = delete;
    KeyTextWriter& operator=(const KeyTextWriter&) = delete;

    json::Error take_error() { return std::move(error_); }
    bool fail(json::Error e) {
        error_ = std::move(e);
        return false;
    }

    bool null() {
        before_value();
        literal("null", 4);
        return true;
    }
    bool boolean(bool b) {
        before_value();
        if (b) {
            literal("true", 4);
        } else {
            literal("false", 5);
        }
        return true;
    }
    bool u64(std::uint64_t v) {
        before_value();
        ensure(20);
        cur_ = std::to_chars(cur_, lim_, v).ptr;
        return true;
    }
    bool i64(std::int64_t v) {
        before_value();
        ensure(20);
        cur_ = std::to_chars(cur_, lim_, v).ptr;
        return true;
    }
    bool f64(double v) {
        if (!std::isfinite(v)) return fail(json::detail::non_finite_error(v));
        before_value();
        std::string text;
        json::detail::append_f64(text, v);
        append(text.data(), text.size());
        return true;
    }
    bool f32(float v) {
        if (!std::isfinite(v)) return fail(json::detail::non_finite_error(v));
        before_value();
        std::string text;
        json::detail::append_f32(text, v);
        append(text.data(), text.size());
        return true;
    }
    bool string(std::string_view s) {
        before_value();
        return quoted(s);
    }
    bool plain_string(std::string_view s) {
        before_value();
        put('"');
        append(s.data(), s.size());
        put('"');
        return true;
    }

    void begin_object() {
        before_value();
        put('{');
        need_comma_ = false;
    }
    bool key(std::string_view k) {
        separate();
        const bool ok = quoted(k);
        put(':');
        after_key_ = true;
        return ok;
    }
    void plain_key(std::string_view quoted_with_colon) {
        separate();
        append(quoted_with_colon.data(), quoted_with_colon.size());
        after_key_ = true;
    }
    void end_object() {
        put('}');
        need_comma_ = true;
    }
    void begin_array() {
        before_value();
        put('[');
        need_comma_ = false;
    }
    void end_array() {
        put(']');
        need_comma_ = true;
    }

    // Raw bytes ahead of the text.
    void raw(std::string_view bytes) { append(bytes.data(), bytes.size()); }

    void flush() {
        if (cur_ == t_block) return;
        sink_.write(std::string_view(t_block, static_cast<std::size_t>(cur_ - t_block)));
        cur_ = t_block;
    }

private:
    // A comma before a key or an array element that follows another.
    void separate() {
        if (need_comma_) put(',');
    }
    // Nothing is written at the outermost level before a value, so the comma
    // rule alone decides it, as in the generic writer.
    void before_value() {
        if (after_key_) {
            after_key_ = false;
        } else {
            separate();
        }
        need_comma_ = true;
    }

    bool quoted(std::string_view s) {
        bool plain = true;
        for (const char c : s) {
            if (kNotPlain[static_cast<unsigned char>(c)]) {
                plain = false;
                break;
            }
        }
        if (plain) {
            put('"');
            append(s.data(), s.size());
            put('"');
            return true;
        }
        // Escapes and the UTF-8 check as the generic writer does them.
        std::string text;
        const bool ok = json::detail::append_quoted(text, s);
        append(text.data(), text.size());
        if (!ok) return fail(json::detail::invalid_utf8_error());
        return true;
    }

    void ensure(std::size_t n) {
        if (static_cast<std::size_t>(lim_ - cur_) < n) flush();
    }
    void put(char c) {
        if (cur_ == lim_) flush();
        *cur_++ = c;
    }
    void literal(const char* s, std::size_t n) {
        ensure(n);
        std::memcpy(cur_, s, n);
        cur_ += n;
    }
    void append(const char* s, std::size_t n) {
        if (static_cast<std::size_t>(lim_ - cur_) >= n) {
            std::memcpy(cur_, s, n);
            cur_ += n;
            return;
        }
        while (n > 0) {
            if (cur_ == lim_) flush();
            const std::size_t take = std::min(n, static_cast<std::size_t>(lim_ - cur_));
            std::memcpy(cur_, s, take);
            cur_ += take;
            s += take;
            n -= take;
        }
    }

    json::ByteSink& sink_;
    char* cur_ = t_block;
    char* const lim_ = t_block + kBlock;
    bool need_comma_ = false;
    bool after_key_ = false;
    json::Error error_;
};

}  // namespace

json::Result<void> write_descriptor_key_text(json::ByteSink& sink, std::string_view prefix,
                                             const preview::descriptor::FrameDescriptor& descriptor) {
    KeyTextWriter w(sink);
    w.raw(prefix);
    const bool ok =
        json::Codec<preview::descriptor::FrameDescriptorKeyForm>::write(w, preview::descriptor::FrameDescriptorKeyForm{descriptor});
    w.flush();
    if (!ok) return std::unexpected(w.take_error());
    return {};
}

}  // namespace tavik::mlt_engine

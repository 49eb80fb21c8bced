#include "mlt_engine/frame_cache/key_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace d = preview::descriptor;

// Two lower-case hexadecimal digits per byte value.
constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[static_cast<std::size_t>(2 * b)] = digits[b >> 4];
        t[static_cast<std::size_t>(2 * b + 1)] = digits[b & 0xF];
    }
    return t;
}();

// The 32 lower-case hexadecimal digits of 16 bytes, high nibble first.
[[gnu::always_inline]] inline void hex_digits(const std::array<std::uint8_t, 16>& bytes, char (&out)[32]) {
#if defined(__SSE2__)
    // All sixteen bytes at once: split the nibbles, add '0', and 'a' - '0' - 10
    // more where a nibble is above 9, then interleave high and low digits.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const auto digits = [](__m128i n) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
    };
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i low = digits(_mm_and_si128(v, nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
#else
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::memcpy(out + 2 * i, kHexPairs.data() + 2 * std::size_t{bytes[i]}, 2);
    }
#endif
}

// The layer tag's key as written, quotes and colon included.
constexpr std::string_view kTagKey = json::Codec<d::DescriptorLayer>::tag_key;
static_assert(json::detail::is_plain(kTagKey));
constexpr auto kQuotedTagKey = [] {
    std::array<char, kTagKey.size() + 3> out{};
    out[0] = '"';
    std::copy(kTagKey.begin(), kTagKey.end(), out.begin() + 1);
    out[kTagKey.size() + 1] = '"';
    out[kTagKey.size() + 2] = ':';
    return out;
}();

// Most layers are not moved, scaled, turned or cropped: their spatial group
// is this text, written once by the generic writer.
const std::string& identity_spatial_text() {
    static const std::string text = *json::to_text(d::SpatialTransformWire{});
    return text;
}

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

    [[gnu::always_inline]] bool null() {
        before_value();
        literal("null", 4);
        return true;
    }
    [[gnu::always_inline]] bool boolean(bool b) {
        before_value();
        if (b) {
            literal("true", 4);
        } else {
            literal("false", 5);
        }
        return true;
    }
    [[gnu::always_inline]] bool u64(std::uint64_t v) {
        before_value();
        ensure(20);
        cur_ = std::to_chars(cur_, lim_, v).ptr;
        return true;
    }
    [[gnu::always_inline]] bool i64(std::int64_t v) {
        before_value();
        ensure(20);
        cur_ = std::to_chars(cur_, lim_, v).ptr;
        return true;
    }
    // The hashing spelling: "1e16", "1e-7", and null for a number that is
    // not finite.
    bool f64(double v) {
        if (!std::isfinite(v)) return null();
        before_value();
        std::string text;
        json::detail::append_f64(text, v);
        append_without_exponent_plus(text);
        return true;
    }
    bool f32(float v) {
        if (!std::isfinite(v)) return null();
        before_value();
        std::string text;
        json::detail::append_f32(text, v);
        append_without_exponent_plus(text);
        return true;
    }
    // The JSON layer spells a positive exponent "e+16"; the key text has no
    // "+" there.
    void append_without_exponent_plus(const std::string& number) {
        const auto plus = number.find('+');
        if (plus == std::string::npos) {
            append(number.data(), number.size());
            return;
        }
        append(number.data(), plus);
        append(number.data() + plus + 1, number.size() - plus - 1);
    }
    bool string(std::string_view s) {
        before_value();
        return quoted(s);
    }
    [[gnu::always_inline]] bool plain_string(std::string_view s) {
        before_value();
        put('"');
        append(s.data(), s.size());
        put('"');
        return true;
    }

    [[gnu::always_inline]] void begin_object() {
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
    [[gnu::always_inline]] void plain_key(std::string_view quoted_with_colon) {
        const std::size_t n = quoted_with_colon.size();
        if (n < kBlock / 2) {
            // One room check for the comma and the key, whose length the
            // codec knows when this is inlined.
            ensure(n + 1);
            if (need_comma_) *cur_++ = ',';
            std::memcpy(cur_, quoted_with_colon.data(), n);
            cur_ += n;
        } else {
            separate();
            append(quoted_with_colon.data(), n);
        }
        after_key_ = true;
    }
    [[gnu::always_inline]] void end_object() {
        put('}');
        need_comma_ = true;
    }
    [[gnu::always_inline]] void begin_array() {
        before_value();
        put('[');
        need_comma_ = false;
    }
    [[gnu::always_inline]] void end_array() {
        put(']');
        need_comma_ = true;
    }

    // Raw bytes ahead of the text.
    void raw(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    // A value whose text is known already.
    void written_value(std::string_view text) {
        before_value();
        append(text.data(), text.size());
    }
    // An id as the id codec writes it, formatted in place.
    [[gnu::always_inline]] void uuid(const utils::Uuid& id) {
        before_value();
        ensure(38);
        char* p = cur_;
        char hex[32];
        hex_digits(id.bytes(), hex);
        // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" with its quotes.
        p[0] = '"';
        std::memcpy(p + 1, hex, 8);
        p[9] = '-';
        std::memcpy(p + 10, hex + 8, 4);
        p[14] = '-';
        std::memcpy(p + 15, hex + 12, 4);
        p[19] = '-';
        std::memcpy(p + 20, hex + 16, 4);
        p[24] = '-';
        std::memcpy(p + 25, hex + 20, 12);
        p[37] = '"';
        cur_ = p + 38;
    }
    // The layer list, taken from the key form's codec: the same bytes as its
    // tagged codec, with the layers' own fields written by direct calls.
    bool layers(const std::vector<d::DescriptorLayer>& list);

    void flush() {
        if (cur_ == t_block) return;
        ++flushes_;
        sink_.write(std::string_view(t_block, static_cast<std::size_t>(cur_ - t_block)));
        cur_ = t_block;
    }

private:
    // A comma before a key or an array element that follows another.
    [[gnu::always_inline]] void separate() {
        if (need_comma_) put(',');
    }
    // Nothing is written at the outermost level before a value, so the comma
    // rule alone decides it, as in the generic writer.
    [[gnu::always_inline]] void before_value() {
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

    [[gnu::always_inline]] void ensure(std::size_t n) {
        if (static_cast<std::size_t>(lim_ - cur_) < n) flush();
    }
    [[gnu::always_inline]] void put(char c) {
        if (cur_ == lim_) flush();
        *cur_++ = c;
    }
    [[gnu::always_inline]] void literal(const char* s, std::size_t n) {
        ensure(n);
        std::memcpy(cur_, s, n);
        cur_ += n;
    }
    [[gnu::always_inline]] void append(const char* s, std::size_t n) {
        // An empty view may carry a null pointer, which memcpy must not see.
        if (n == 0) return;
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
    std::uint64_t flushes_ = 0;
    json::Error error_;
};

// One field of a layer record: ids and spatial groups the short way, every
// other field through its codec.
template <class T, std::size_t I>
[[gnu::always_inline]] inline bool write_layer_field(KeyTextWriter& w, const T& v) {
    using Tables = json::detail::RecordTables<T>;
    using M = typename Tables::template MemberOf<I>;
    if constexpr (std::is_same_v<M, utils::Uuid> || std::is_same_v<M, d::SpatialTransformWire>) {
        const auto& f = std::get<I>(json::Codec<T>::fields);
        const M& m = v.*(f.member);
        if (f.omit_if && f.omit_if(m)) return true;
        json::detail::write_key<typename std::remove_cvref_t<decltype(f)>::QuotedKey>(w, f.key);
        if constexpr (std::is_same_v<M, utils::Uuid>) {
            w.uuid(m);
            return true;
        } else {
            if (m == d::SpatialTransformWire{}) {
                w.written_value(identity_spatial_text());
                return true;
            }
            return json::Codec<M>::write(w, m);
        }
    } else {
        return Tables::template write_one<KeyTextWriter, I>(w, v);
    }
}

template <class T>
[[gnu::always_inline]] inline bool write_layer_fields(KeyTextWriter& w, const T& v) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (write_layer_field<T, I>(w, v) && ...);
    }(std::make_index_sequence<json::detail::RecordTables<T>::count>{});
}

// Titles, mattes, adjustments and nested layers seldom change from one frame
// to the next, so the text of each is kept per thread by its place in the
// list and written again as it stands while the layer is equal. Media layers
// move with the source time on every frame and are always written.
struct RememberedLayer {
    d::DescriptorLayer layer;
    std::string text;  // the layer's object, braces included
};
constexpr std::size_t kRememberedLayers = 64;
thread_local std::vector<std::optional<RememberedLayer>> t_remembered;

[[gnu::flatten]] bool KeyTextWriter::layers(const std::vector<d::DescriptorLayer>& list) {
    using Tags = json::detail::TaggedTables<d::DescriptorLayer>;
    begin_array();
    for (std::size_t at = 0; at < list.size(); ++at) {
        const d::DescriptorLayer& layer = list[at];
        const bool rememberable = !std::holds_alternative<d::MediaLayerSpec>(layer) && at < kRememberedLayers;
        if (rememberable && at < t_remembered.size() && t_remembered[at] && t_remembered[at]->layer == layer) {
            written_value(t_remembered[at]->text);
            continue;
        }
        const std::uint64_t flushes_before = flushes_;
        begin_object();
        const char* const start = cur_ - 1;  // the opening brace
        plain_key(std::string_view(kQuotedTagKey.data(), kQuotedTagKey.size()));
        const std::size_t i = layer.index();
        if (!json::detail::write_name(*this, Tags::tags[i], Tags::plain[i])) return false;
        const bool ok = [&]<std::size_t... K>(std::index_sequence<K...>) {
            bool written = false;
            (void)((i == K && (written = write_layer_fields(*this, *std::get_if<K>(&layer)), true)) || ...);
            return written;
        }(std::make_index_sequence<std::variant_size_v<d::DescriptorLayer>>{});
        if (!ok) return false;
        end_object();
        // Kept only when the whole object is still in the block.
        if (rememberable && flushes_ == flushes_before) {
            if (t_remembered.size() <= at) t_remembered.resize(at + 1);
            t_remembered[at] = RememberedLayer{layer, std::string(start, static_cast<std::size_t>(cur_ - start))};
        }
    }
    end_array();
    return true;
}

// The whole codec tree inlined into one function: the writer's members are
// a few instructions each, and calls would cost more than they do.
[[gnu::flatten]] bool write_key_form(KeyTextWriter& w, const preview::descriptor::FrameDescriptor& descriptor) {
    return json::Codec<preview::descriptor::FrameDescriptorKeyForm>::write(
        w, preview::descriptor::FrameDescriptorKeyForm{descriptor});
}

}  // namespace

json::Result<void> write_descriptor_key_text(json::ByteSink& sink, std::string_view prefix,
                                             const preview::descriptor::FrameDescriptor& descriptor) {
    KeyTextWriter w(sink);
    w.raw(prefix);
    const bool ok = write_key_form(w, descriptor);
    w.flush();
    if (!ok) return std::unexpected(w.take_error());
    return {};
}

}  // namespace tavik::mlt_engine

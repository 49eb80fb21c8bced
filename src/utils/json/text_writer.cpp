// String escaping and number output of the text writer.

#include "utils/json/detail/text_writer.hpp"

#include <array>
#include <cmath>

#include "utils/json/detail/utf8.hpp"

namespace tavik::json::detail {
namespace {

// 0: copy, 'u': \u00XX, other: the letter after the backslash.
constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

}  // namespace

Error non_finite_error(double value) {
    return Error("cannot write the non-finite number " + display_float(value) +
                 " as JSON (JSON has no NaN or infinity)");
}

Error invalid_utf8_error() { return Error("cannot write a string that is not valid UTF-8 as JSON"); }

template <class Out>
bool append_quoted(Out& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    bool ascii = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) ascii = false;
        const char e = kEscape[c];
        if (e == 0) continue;
        out.append(s.data() + start, i - start);
        out.push_back('\\');
        if (e == 'u') {
            out.append("u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(e);
        }
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
    return ascii || valid_utf8(s);
}

template <class Out>
bool BasicTextWriter<Out>::append_string(std::string_view s) {
    if (!append_quoted(out_, s)) return fail(invalid_utf8_error());
    return true;
}

template <class Out>
bool BasicTextWriter<Out>::f64(double v) {
    if (!std::isfinite(v)) return non_finite_null_ ? null() : fail(non_finite_error(v));
    before_value();
    if (canonical_numbers_) {
        append_canonical_f64(out_, v);
    } else {
        append_f64(out_, v);
    }
    return true;
}

template <class Out>
bool BasicTextWriter<Out>::f32(float v) {
    if (!std::isfinite(v)) return non_finite_null_ ? null() : fail(non_finite_error(v));
    before_value();
    append_f32(out_, v);
    return true;
}

template bool append_quoted(std::string&, std::string_view);
template bool append_quoted(StringBuffer&, std::string_view);
template bool append_quoted(SinkBuffer&, std::string_view);
template class BasicTextWriter<StringBuffer>;
template class BasicTextWriter<SinkBuffer>;
template class BasicTextWriter<std::string>;

}  // namespace tavik::json::detail

// The canonical writer's strings, numbers and the ordering of an object's
// members.

#include "utils/json/detail/sorted_text_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "utils/hash.hpp"
#include "utils/json/detail/text_writer.hpp"

namespace tavik::json::detail {
namespace {

// The bytes of a key as this writer escaped it. Only keys holding an escape
// come here: the writer escapes a quote, a backslash and control characters,
// the last as \u00XX.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char e = text[++i];
        switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u':
                if (i + 4 < text.size()) {
                    out.push_back(static_cast<char>(utils::hex_digit_value(text[i + 3]) * 16 + utils::hex_digit_value(text[i + 4])));
                    i += 4;
                }
                break;
            default: out.push_back(e); break;
        }
    }
    return out;
}

bool has_escape(std::string_view text) { return text.find('\\') != std::string_view::npos; }

// As std::string orders its keys: bytes compared unsigned.
int compare_keys(std::string_view a, std::string_view b) {
    if (has_escape(a) || has_escape(b)) return unescaped(a).compare(unescaped(b));
    return a.compare(b);
}

}  // namespace

bool SortedTextWriter::f64(double v) {
    if (!std::isfinite(v)) return non_finite_null_ ? null() : fail(non_finite_error(v));
    before_value();
    append_canonical_f64(out_, v);
    return true;
}

bool SortedTextWriter::string(std::string_view s) {
    before_value();
    if (!append_quoted(out_, s)) return fail(invalid_utf8_error());
    return true;
}

bool SortedTextWriter::key(std::string_view k) {
    next_member();
    const bool ok = append_quoted(out_, k);
    members_.back().key_end = out_.size();
    out_.push_back(':');
    after_key_ = true;
    if (!ok) return fail(invalid_utf8_error());
    return true;
}

void SortedTextWriter::plain_key(std::string_view quoted_with_colon) {
    next_member();
    out_.append(quoted_with_colon);
    members_.back().key_end = out_.size() - 1;
    after_key_ = true;
}

bool SortedTextWriter::key_less(const Member& a, const Member& b) const {
    return compare_keys(key_text(a), key_text(b)) < 0;
}

bool SortedTextWriter::key_equal(const Member& a, const Member& b) const {
    return compare_keys(key_text(a), key_text(b)) == 0;
}

void SortedTextWriter::sort_members(const Frame& frame) {
    const std::size_t first = frame.first_member;
    const std::size_t count = members_.size() - first;
    const Member* m = members_.data() + first;
    bool ordered = true;
    for (std::size_t i = 1; i < count && ordered; ++i) ordered = key_less(m[i - 1], m[i]);
    if (ordered) return;
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), 0U);
    // Stable, so that of equal keys the one written later stays later.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key_less(m[a], m[b]); });
    scratch_.clear();
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
        const Member& member = m[order_[k]];
        if (k + 1 < count && key_equal(member, m[order_[k + 1]])) continue;  // a later value replaced it
        if (any) scratch_.push_back(',');
        scratch_.append(out_, member.begin, member.end - member.begin);
        any = true;
    }
    std::memcpy(out_.data() + frame.content_begin, scratch_.data(), scratch_.size());
    out_.resize(frame.content_begin + scratch_.size());
}

void SortedTextWriter::end_object() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (members_.size() > frame.first_member) {
        members_.back().end = out_.size();
        sort_members(frame);
        members_.resize(frame.first_member);
    }
    out_.push_back('}');
}

}  // namespace tavik::json::detail

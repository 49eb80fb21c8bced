#include "graphic_document_tags.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace tavik::graphic_document::tags {

namespace {

constexpr char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    }
    return true;
}

std::size_t find_byte(std::string_view text, char c, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

std::size_t skip_space(std::string_view text, std::size_t p) {
    while (p < text.size() && is_markup_space(text[p])) ++p;
    return p;
}

bool is_raw_text_element(std::string_view name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title";
}

// The first "</" + name (ASCII case ignored) at or after `from`.
std::size_t find_closing(std::string_view text, std::string_view name, std::size_t from) {
    std::size_t p = from;
    while (true) {
        std::size_t lt = text.find("</", p);
        if (lt == std::string_view::npos) return lt;
        if (text.size() - (lt + 2) >= name.size() &&
            equals_ignoring_ascii_case(text.substr(lt + 2, name.size()), name)) {
            return lt;
        }
        p = lt + 1;
    }
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Digits of a numeric reference: one optional "+", then at least one digit,
// read as an unsigned 32-bit number that must name a scalar value.
std::optional<std::uint32_t> parse_code(std::string_view digits, std::uint32_t radix) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= radix) return std::nullopt;
        value = value * radix + d;
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool decode_reference(std::string_view name, std::string& out) {
    if (name == "lt") {
        out.push_back('<');
    } else if (name == "gt") {
        out.push_back('>');
    } else if (name == "amp") {
        out.push_back('&');
    } else if (name == "quot") {
        out.push_back('"');
    } else if (name == "apos" || name == "#39") {
        out.push_back('\'');
    } else if (name == "nbsp") {
        out += "\xC2\xA0";
    } else if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
        auto cp = parse_code(name.substr(2), 16);
        if (!cp) return false;
        append_utf8(out, *cp);
    } else if (!name.empty() && name[0] == '#') {
        auto cp = parse_code(name.substr(1), 10);
        if (!cp) return false;
        append_utf8(out, *cp);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> Tag::attr_index(std::string_view name) const {
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::string> Tag::attr_value(std::string_view name) const {
    auto i = attr_index(name);
    if (!i || !attrs[*i].value || attrs[*i].value->empty()) return std::nullopt;
    return attrs[*i].value;
}

std::optional<std::string_view> Tag::attr(std::string_view text, std::string_view name) const {
    auto i = attr_index(name);
    if (!i) return std::nullopt;
    const auto& range = attrs[*i].value_range;
    if (!range) return std::string_view{};
    return range->of(text);
}

std::vector<Tag> start_tags(std::string_view text) {
    std::vector<Tag> tags;
    const std::size_t n = text.size();
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = find_byte(text, '<', pos);
        if (lt == std::string_view::npos) break;
        if (n - lt >= 4 && text.substr(lt, 4) == "<!--") {
            const std::size_t close = text.find("-->", lt + 4);
            if (close == std::string_view::npos) break;
            pos = close + 3;
            continue;
        }
        if (lt + 1 >= n || !is_ascii_letter(text[lt + 1])) {
            pos = lt + 1;
            continue;
        }

        std::size_t p = lt + 1;
        while (p < n && !is_markup_space(text[p]) && text[p] != '/' && text[p] != '>') ++p;
        if (p >= n) break;

        Tag tag;
        tag.name = lower_ascii(text.substr(lt + 1, p - (lt + 1)));
        tag.start = lt;
        bool complete = false;
        while (true) {
            const std::size_t span_start = p;
            p = skip_space(text, p);
            if (p >= n) break;
            if (text[p] == '>') {
                tag.end = p + 1;
                tag.insert_at = span_start;
                complete = true;
                break;
            }
            if (text[p] == '/') {
                if (p + 1 >= n) break;
                if (text[p + 1] == '>') {
                    tag.end = p + 2;
                    tag.insert_at = span_start;
                    complete = true;
                    break;
                }
                ++p;
                continue;
            }
            const std::size_t name_start = p;
            while (p < n && !is_markup_space(text[p]) && text[p] != '/' && text[p] != '=' && text[p] != '>') {
                ++p;
            }
            const std::size_t name_end = p;
            Attr attr;
            attr.name = lower_ascii(text.substr(name_start, name_end - name_start));
            std::size_t q = skip_space(text, name_end);
            if (q >= n || text[q] != '=') {
                attr.span = {span_start, name_end};
                tag.attrs.push_back(std::move(attr));
                p = name_end;
                continue;
            }
            q = skip_space(text, q + 1);
            if (q >= n) break;
            std::size_t attr_end;
            if (text[q] == '"' || text[q] == '\'') {
                const std::size_t close = find_byte(text, text[q], q + 1);
                if (close == std::string_view::npos) break;
                attr.value_range = ByteRange{q + 1, close};
                attr_end = close + 1;
            } else {
                std::size_t e = q;
                while (e < n && !is_markup_space(text[e]) && text[e] != '>') ++e;
                attr.value_range = ByteRange{q, e};
                attr_end = e;
            }
            attr.value = decode_entities(attr.value_range->of(text));
            attr.span = {span_start, attr_end};
            tag.attrs.push_back(std::move(attr));
            p = attr_end;
        }
        if (!complete) break;

        const bool raw = is_raw_text_element(tag.name);
        const std::size_t tag_end = tag.end;
        std::string name = raw ? tag.name : std::string{};
        tags.push_back(std::move(tag));
        if (raw) {
            const std::size_t close = find_closing(text, name, tag_end);
            if (close == std::string_view::npos) break;
            pos = close;
        } else {
            pos = tag_end;
        }
    }
    return tags;
}

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string decode_entities(std::string_view text) {
    std::size_t amp = find_byte(text, '&', 0);
    if (amp == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (amp != std::string_view::npos) {
        out.append(text.substr(copied, amp - copied));
        const std::size_t semi = find_byte(text, ';', amp + 1);
        if (semi != std::string_view::npos && semi - amp <= 10 &&
            decode_reference(text.substr(amp + 1, semi - amp - 1), out)) {
            copied = semi + 1;
        } else {
            out.push_back('&');
            copied = amp + 1;
        }
        amp = find_byte(text, '&', copied);
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<ByteRange> text_content(std::string_view text, const Tag& tag) {
    const std::size_t lt = find_byte(text, '<', tag.end);
    if (lt == std::string_view::npos) return std::nullopt;
    if (text.substr(lt, 2) != "</") return std::nullopt;
    if (text.size() - (lt + 2) < tag.name.size() ||
        !equals_ignoring_ascii_case(text.substr(lt + 2, tag.name.size()), tag.name)) {
        return std::nullopt;
    }
    return ByteRange{tag.end, lt};
}

std::optional<ByteRange> raw_text_body(std::string_view text, const Tag& tag) {
    const std::size_t close = find_closing(text, tag.name, tag.end);
    if (close == std::string_view::npos) return std::nullopt;
    return ByteRange{tag.end, close};
}

std::string splice(std::string_view text, ByteRange range, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() - range.size() + replacement.size());
    out.append(text.substr(0, range.start));
    out.append(replacement);
    out.append(text.substr(range.end));
    return out;
}

std::string apply_edits(std::string_view text, std::vector<std::pair<ByteRange, std::string>> edits) {
    // Applying from the highest start down, an edit applied later at the same
    // start lands in front of one applied earlier; building forwards gives the
    // same bytes when equal starts are taken last-first.
    std::vector<std::size_t> order(edits.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (edits[a].first.start != edits[b].first.start) return edits[a].first.start < edits[b].first.start;
        return a > b;
    });
    std::string out;
    std::size_t growth = 0;
    for (const auto& e : edits) growth += e.second.size();
    out.reserve(text.size() + growth);
    std::size_t copied = 0;
    for (std::size_t i : order) {
        const ByteRange r = edits[i].first;
        if (r.start >= copied) {
            out.append(text.substr(copied, r.start - copied));
        }
        out.append(edits[i].second);
        copied = std::max(copied, r.end);
    }
    out.append(text.substr(std::min(copied, text.size())));
    return out;
}

std::string set_attrs(std::string_view text, const Tag& tag, const std::vector<AttrChange>& changes) {
    std::vector<std::pair<ByteRange, std::string>> edits;
    std::string pending;
    for (const auto& [name, value] : changes) {
        std::string piece;
        if (value) {
            piece.reserve(name.size() + value->size() + 4);
            piece += ' ';
            piece += name;
            piece += "=\"";
            for (char c : escape_text(*value)) {
                if (c == '"') {
                    piece += "&quot;";
                } else {
                    piece.push_back(c);
                }
            }
            piece += '"';
        }
        if (auto i = tag.attr_index(name)) {
            edits.emplace_back(tag.attrs[*i].span, std::move(piece));
        } else if (value) {
            pending += piece;
        }
    }
    edits.emplace_back(ByteRange{tag.insert_at, tag.insert_at}, std::move(pending));
    return apply_edits(text, std::move(edits));
}

}  // namespace tavik::graphic_document::tags

#include "caption/scan.hpp"

#include <charconv>

#include "types/caption/text_scan.hpp"

namespace tavik::caption {

using types::caption::unicode_space_at;

namespace {

// The byte length of the white space character that ends right at `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
    for (std::size_t k = 1; k <= 3 && k <= end; ++k) {
        if (unicode_space_at(text, end - k) == k) return k;
    }
    return 0;
}

// from_chars reads digits after an optional "-" (signed types only); the
// "+" is ours to take, and a sign after it is one sign too many.
template <class T>
std::optional<T> parse_digits(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        std::string_view line = text.substr(from, lf - from);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        from = lf + 1;
    }
    return lines;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

std::string_view trim_start_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = unicode_space_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim_end_space(std::string_view text) {
    while (const std::size_t n = space_before(text, text.size())) text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> split_at_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    text = trim_start_space(text);
    while (!text.empty()) {
        std::string_view head;
        text = trim_start_space(split_at_first_space(text, head));
        pieces.push_back(head);
    }
    return pieces;
}

std::string_view split_at_first_space(std::string_view text, std::string_view& head) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (unicode_space_at(text, i) > 0) {
            head = text.substr(0, i);
            return text.substr(i);
        }
    }
    head = text;
    return {};
}

std::string_view strip_leading_bom(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    return parse_digits<std::uint64_t>(text);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    return parse_digits<std::uint32_t>(text);
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    return parse_digits<std::int32_t>(text);
}

}  // namespace tavik::caption

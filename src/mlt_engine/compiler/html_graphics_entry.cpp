// The names and numbers of one baked entry: its frame count, content key,
// frame file names and the size its `complete` file records.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "mlt_engine/compiler/html_graphics.hpp"
#include "utils/hash.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

namespace {

void append_u32_le(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::optional<std::uint32_t> parse_side(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::uint32_t bake_frame_count(double duration_secs, std::uint32_t num, std::uint32_t den) {
    const double frames = std::ceil(duration_secs * double(num) / double(den));
    if (!std::isfinite(frames) || frames < 1) return 1;
    if (frames >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(frames);
}

std::string bake_key(std::uint32_t num, std::uint32_t den, std::uint32_t frames, std::string_view material) {
    std::string head = "TAVKGFX-v4";
    append_u32_le(head, num);
    append_u32_le(head, den);
    append_u32_le(head, frames);
    utils::Blake3 hasher;
    hasher.update(head);
    hasher.update(material);
    return utils::hex(hasher.finish()).substr(0, 32);
}

std::string frame_file_name(std::uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%05u.png", static_cast<unsigned>(index));
    return name;
}

std::optional<BakedSize> parse_complete(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parse_side(text.substr(0, x));
    const auto height = parse_side(text.substr(x + 1));
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    return BakedSize{*width, *height};
}

}  // namespace tavik::mlt_engine::compiler::html_graphics

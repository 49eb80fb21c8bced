// Readings of a graphic's text and file that need no running engine.

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "html_composition/engine.hpp"

namespace tavik::html_composition {

namespace {

std::optional<std::uint32_t> positive_whole(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<double> finite_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string_view> root_tag(std::string_view text) {
    const std::size_t mark = text.find("data-composition-id");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::size_t open = text.rfind('<', mark);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find('>', mark);
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(open, close - open);
}

std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
    const std::string key = std::string(name) + "=";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t value = at + key.size();
    if (value >= tag.size() || (tag[value] != '"' && tag[value] != '\'')) return std::nullopt;
    const std::size_t end = tag.find(tag[value], value + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(value + 1, end - value - 1);
}

std::optional<CompositionInfo> parse(std::string_view html) {
    const auto tag = root_tag(html);
    if (!tag) return std::nullopt;
    const auto read = [&](std::string_view name) { return attribute(*tag, name).value_or(std::string_view{}); };
    auto width = positive_whole(read("data-width"));
    auto height = positive_whole(read("data-height"));
    auto duration = finite_number(read("data-duration"));
    if (!width || !height || !duration || *duration <= 0) return std::nullopt;
    CompositionInfo out;
    out.width = *width;
    out.height = *height;
    out.duration_secs = *duration;
    // An infinite rate would leave no frame grid to step on: it reads as the
    // default like any other unusable value.
    if (auto fps = finite_number(read("data-fps")); fps && *fps > 0) out.fps = *fps;
    return out;
}

std::optional<DocumentStamp> document_stamp(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    DocumentStamp stamp;
    stamp.len = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = ModifiedTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                  static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    return stamp;
}

}  // namespace tavik::html_composition

// Readings of a graphic's text and file that need no running engine.

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "html_composition/engine.hpp"
#include "utils/json/detail/utf8.hpp"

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

namespace tavik::html_engine_sandbox {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]);
        const int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!json::detail::valid_utf8(out)) return std::nullopt;
    return out;
}

bool needs_escape(unsigned char c) {
    if (c < 0x20 || c >= 0x7F) return true;
    switch (c) {
        case ' ': case '"': case '#': case '%': case '<': case '>': case '?': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

std::string percent_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> relative_inside(std::string_view reference, const std::filesystem::path& folder) {
    if (reference.size() < 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) {
        char c = reference[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "file:"[i]) return std::nullopt;
    }
    std::string_view path = reference.substr(5);
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto decoded = percent_decode(path);
    if (!decoded) return std::nullopt;

    std::vector<std::string> pieces;
    std::size_t start = 0;
    const std::string& d = *decoded;
    for (std::size_t i = 0; i <= d.size(); ++i) {
        if (i < d.size() && d[i] != '/' && d[i] != '\\') continue;
        std::string piece = d.substr(start, i - start);
        start = i + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (pieces.empty()) return std::nullopt;
            pieces.pop_back();
            continue;
        }
        pieces.push_back(std::move(piece));
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined.push_back('/');
        joined += pieces[i];
    }

    std::string base = folder.string();
    for (char& c : base) {
        if (c == '\\') c = '/';
    }
    std::string_view base_view = base;
    if (base_view.starts_with("//?/")) base_view.remove_prefix(4);
    while (!base_view.empty() && base_view.front() == '/') base_view.remove_prefix(1);
    while (!base_view.empty() && base_view.back() == '/') base_view.remove_suffix(1);

    std::string_view rest = joined;
    if (!base_view.empty()) {
        if (!rest.starts_with(base_view)) return std::nullopt;
        rest.remove_prefix(base_view.size());
        if (rest.empty() || rest.front() != '/') return std::nullopt;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;

    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = rest.find('/', from);
        out += percent_encode(rest.substr(from, slash == std::string_view::npos ? slash : slash - from));
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        from = slash + 1;
    }
    return out;
}

}  // namespace tavik::html_engine_sandbox

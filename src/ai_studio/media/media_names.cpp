#include "ai_studio/media/media_names.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai_studio/ai_studio_media_source.hpp"
#include "utils/font_util.hpp"

namespace tavik::commands::ai_studio_media {

namespace {

bool keeps(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The length of the UTF-8 sequence that starts with `lead`, when the bytes
// after it in `rest` continue it; 1 otherwise.
std::size_t sequence_length(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else if (lead >= 0xE0) length = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC2) length = 2;
    if (length > rest.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// The stem of the last "/" segment of a path the page wrote ("\" counts as
// "/"): none for an empty segment; the text before the last "." unless that
// dot leads the segment.
std::optional<std::string> path_stem(std::string_view value) {
    std::string path(value);
    std::ranges::replace(path, '\\', '/');
    std::string_view segment = path;
    if (const auto slash = segment.rfind('/'); slash != std::string_view::npos) segment = segment.substr(slash + 1);
    if (segment.empty()) return std::nullopt;
    if (const auto dot = segment.rfind('.'); dot != std::string_view::npos && dot != 0) {
        segment = segment.substr(0, dot);
    }
    return std::string(segment);
}

}  // namespace

std::string sanitize_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c < 0x80) {
            out.push_back(keeps(c) ? static_cast<char>(c) : '_');
            text.remove_prefix(1);
        } else {
            out.push_back('_');
            text.remove_prefix(sequence_length(text));
        }
    }
    return out;
}

std::optional<std::string> media_file_key(const std::filesystem::path& file_name) {
    const std::string stem = file_name.filename().stem().string();
    if (stem.empty() || !fonts::is_valid_utf8(stem)) return std::nullopt;
    return sanitize_segment(stem);
}

void collect_graph_stems(const nlohmann::json& value, KeySet& keys) {
    if (value.is_array()) {
        for (const auto& element : value) collect_graph_stems(element, keys);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (member.is_string()) {
            const auto& text = member.get_ref<const std::string&>();
            if (key == "id") {
                keys.insert(sanitize_segment(text));
            } else if (key == "filePath" || key == "thumbnailPath" ||
                       (key == "url" && !ai_studio_media_source::has_url_scheme(text))) {
                if (auto stem = path_stem(text)) keys.insert(sanitize_segment(*stem));
            }
        }
        collect_graph_stems(member, keys);
    }
}

std::vector<std::string> missing_media_candidates(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (!path.empty() && !ai_studio_media_source::has_url_scheme(path)) kept.push_back(path);
    }
    return kept;
}

bool media_path_exists(const std::string& path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    return !ec && exists;
}

}  // namespace tavik::commands::ai_studio_media

#include "types/media_kind.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "types/project_path.hpp"

namespace tavik::types {

namespace {

using K = MediaKindValue;

constexpr std::array<std::pair<std::string_view, K>, 90> kExtensions = [] {
    std::array<std::pair<std::string_view, K>, 90> t{{
        {"mp4", K::Video}, {"mov", K::Video}, {"mkv", K::Video}, {"avi", K::Video},
        {"m4v", K::Video}, {"mxf", K::Video}, {"mts", K::Video}, {"webm", K::Video},
        {"m2ts", K::Video},
        {"wav", K::Audio}, {"mp3", K::Audio}, {"aac", K::Audio}, {"ogg", K::Audio},
        {"m4a", K::Audio}, {"flac", K::Audio}, {"opus", K::Audio},
        {"png", K::Image}, {"jpg", K::Image}, {"gif", K::Image}, {"bmp", K::Image},
        {"tif", K::Image}, {"exr", K::Image}, {"jpeg", K::Image}, {"tiff", K::Image},
        {"webp", K::Image}, {"heic", K::Image},
        {"md", K::Text}, {"txt", K::Text}, {"htm", K::Text}, {"csv", K::Text},
        {"yml", K::Text}, {"srt", K::Text}, {"vtt", K::Text}, {"ass", K::Text},
        {"ssa", K::Text}, {"html", K::Text}, {"json", K::Text}, {"yaml", K::Text},
        {"webvtt", K::Text}, {"markdown", K::Text},
        {"pdf", K::Document}, {"doc", K::Document}, {"rtf", K::Document}, {"docx", K::Document},
        {"sh", K::NonMedia}, {"so", K::NonMedia}, {"7z", K::NonMedia}, {"gz", K::NonMedia},
        {"xz", K::NonMedia}, {"db", K::NonMedia}, {"exe", K::NonMedia}, {"dll", K::NonMedia},
        {"msi", K::NonMedia}, {"sys", K::NonMedia}, {"com", K::NonMedia}, {"bat", K::NonMedia},
        {"cmd", K::NonMedia}, {"ps1", K::NonMedia}, {"lnk", K::NonMedia}, {"url", K::NonMedia},
        {"app", K::NonMedia}, {"pdb", K::NonMedia}, {"lib", K::NonMedia}, {"obj", K::NonMedia},
        {"iso", K::NonMedia}, {"dmg", K::NonMedia}, {"pkg", K::NonMedia}, {"deb", K::NonMedia},
        {"rpm", K::NonMedia}, {"zip", K::NonMedia}, {"rar", K::NonMedia}, {"tar", K::NonMedia},
        {"bz2", K::NonMedia}, {"ttf", K::NonMedia}, {"otf", K::NonMedia}, {"log", K::NonMedia},
        {"tmp", K::NonMedia}, {"bak", K::NonMedia}, {"woff", K::NonMedia}, {"temp", K::NonMedia},
        {"lock", K::NonMedia}, {"part", K::NonMedia}, {"dylib", K::NonMedia},
        {"woff2", K::NonMedia}, {"webloc", K::NonMedia}, {"sqlite", K::NonMedia},
        {"desktop", K::NonMedia}, {"sqlite3", K::NonMedia}, {"appimage", K::NonMedia},
        {"crdownload", K::NonMedia},
    }};
    std::ranges::sort(t, {}, &std::pair<std::string_view, K>::first);
    return t;
}();

constexpr std::size_t kLongestExtension = 10;  // "crdownload"

}  // namespace

MediaKindValue MediaKind::from_path(std::string_view path) {
    const auto name = path_name(path);
    if (!name) return K::Other;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return K::Other;
    const std::string_view ext = name->substr(dot + 1);
    // Anything longer, empty or holding non-ASCII bytes can match no entry.
    if (ext.empty() || ext.size() > kLongestExtension) return K::Other;
    char lower[kLongestExtension];
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(lower, ext.size());
    const auto it = std::ranges::lower_bound(kExtensions, key, {},
                                             &std::pair<std::string_view, K>::first);
    return (it != kExtensions.end() && it->first == key) ? it->second : K::Other;
}

}  // namespace tavik::types

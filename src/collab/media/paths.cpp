#include "collab/media/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::collab_media {

namespace fs = std::filesystem;

namespace {

// The segments of a relative text between "/" separators, with empty and
// "." segments dropped as a path's components drop them; none when a
// segment is "..".
std::optional<std::vector<std::string_view>> plain_segments(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        const std::string_view segment = text.substr(start, end - start);
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") out.push_back(segment);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

std::optional<std::string> joined_safe(const std::vector<std::string_view>& segments) {
    std::string out;
    for (const std::string_view segment : segments) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    if (!is_safe_rel_path(out)) return std::nullopt;
    return out;
}

std::optional<std::string> mapped_rest(std::string_view rest, std::string_view prefix) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    auto segments = plain_segments(rest);
    if (!segments) return std::nullopt;
    std::vector<std::string_view> all;
    if (!prefix.empty()) all.push_back(prefix);
    all.insert(all.end(), segments->begin(), segments->end());
    return joined_safe(all);
}

}  // namespace

bool is_safe_rel_path(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        const std::string_view segment = text.substr(start, end - start);
        if (segment.empty() || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::string> rel_path_for(std::string_view path, const fs::path& project_folder) {
    if (path.empty() || path.find("://") != std::string_view::npos) return std::nullopt;
    if (utils::lossy_utf8(path) != path) return std::nullopt;
    constexpr std::string_view kProject = "${PROJECT}/";
    constexpr std::string_view kWorkspace = "${WORKSPACE}/";
    if (path.starts_with(kProject)) return mapped_rest(path.substr(kProject.size()), ".tavik");
    if (path.starts_with(kWorkspace)) return mapped_rest(path.substr(kWorkspace.size()), {});
    if (path.front() != '/') return std::nullopt;
    const std::string folder = project_folder.native();
    auto root = plain_segments(folder);
    auto full = plain_segments(path);
    if (!root || !full || folder.empty() || folder.front() != '/' || full->size() <= root->size()) return std::nullopt;
    for (std::size_t i = 0; i < root->size(); ++i) {
        if ((*root)[i] != (*full)[i]) return std::nullopt;
    }
    return joined_safe({full->begin() + static_cast<std::ptrdiff_t>(root->size()), full->end()});
}

bool is_storage_document(std::string_view key) {
    return key == ".tavik/storage/tasks.json" || key == ".tavik/storage/shots.json" ||
           key == ".tavik/storage/prompts.json";
}

bool is_downloadable_key(std::string_view key) {
    if (!is_safe_rel_path(key)) return false;
    // "." segments would let a key reach ".tavik" under another spelling.
    for (std::size_t start = 0;;) {
        const std::size_t slash = key.find('/', start);
        if (key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == ".") {
            return false;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Project folders often live on case-folding drives (exFAT, vfat, casefold ext4), where ".TAVIK" or
    // ".tavik." open the same folder as ".tavik": segments are compared in that folded form, and any
    // other spelling of the records folder is refused outright.
    auto fold_segment = [](std::string_view segment) {
        std::string folded(segment);
        while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
        std::ranges::transform(folded, folded.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return folded;
    };
    const std::string_view first = key.substr(0, key.find('/'));
    if (fold_segment(first) != ".tavik") return true;
    if (first != ".tavik" || first.size() == key.size()) return false;
    std::string folded_key;
    for (std::size_t start = 0;;) {
        const std::size_t slash = key.find('/', start);
        folded_key += fold_segment(key.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                       : slash - start));
        if (slash == std::string_view::npos) break;
        folded_key += '/';
        start = slash + 1;
    }
    if (is_storage_document(folded_key)) return false;
    constexpr std::array<std::string_view, 5> kProduced = {".tavik/ai-studio/media/", ".tavik/storage/",
                                                           ".tavik/fonts/", ".tavik/luts/", ".tavik/cache/sync/"};
    return std::ranges::any_of(kProduced, [&](std::string_view prefix) { return key.starts_with(prefix); });
}

bool lands_inside(const fs::path& root, const fs::path& destination) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    fs::path existing = destination.parent_path();
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        if (existing == existing.parent_path()) return false;
        existing = existing.parent_path();
    }
    const fs::path real = fs::canonical(existing, ec);
    if (ec || !fs::is_directory(real, ec)) return false;
    const auto [root_end, real_at] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    return root_end == real_root.end();
}

std::expected<std::string, std::error_code> file_content_hash(const fs::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    utils::Blake3 hasher;
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (got == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return utils::hex(hasher.finish());
}

}  // namespace tavik::commands::collab_media

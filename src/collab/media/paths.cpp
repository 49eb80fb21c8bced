#include "collab/media/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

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

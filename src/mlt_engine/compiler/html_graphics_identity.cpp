#include "mlt_engine/compiler/html_graphics_identity.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

namespace fs = std::filesystem;

namespace {

bool is_html_name(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".htm" || ext == ".html";
}

bool not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

TavikError walk_error(const fs::path& path, const std::error_code& ec) {
    return TavikError::from_io(ec, path.string() + ": " + ec.message());
}

}  // namespace

std::string Stamp::diagnostic() const {
    return "Stamp { len: " + std::to_string(len) + ", modified: " + std::to_string(modified.secs) + "." +
           std::to_string(modified.nanos) + ", changed: " + std::to_string(changed.secs) + "." +
           std::to_string(changed.nanos) + " }";
}

std::optional<Stamp> read_stamp(const fs::path& path, std::error_code& error) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return Stamp{static_cast<std::uint64_t>(st.st_size),
                 {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)},
                 {static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)}};
}

Result<void> collect(const fs::path& path, const fs::path& document, std::set<fs::path>& visited,
                     std::vector<std::pair<fs::path, Stamp>>& list) {
    // Other pages beside the graphic (and folders named like pages) never
    // enter its identity.
    if (!utils::same_path_components(path.native(), document.native()) && is_html_name(path)) return {};
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) {
        if (not_found(ec)) return {};  // a dangling link, or a file gone meanwhile
        return std::unexpected(walk_error(path, ec));
    }
    if (fs::is_directory(canonical, ec)) {
        // A folder met again (through a link) is walked once only.
        if (!visited.insert(canonical).second) return {};
        fs::directory_iterator it(path, ec);
        if (ec) return std::unexpected(walk_error(path, ec));
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return std::unexpected(walk_error(path, ec));
            if (auto r = collect(it->path(), document, visited, list); !r) return r;
        }
        if (ec) return std::unexpected(walk_error(path, ec));
        return {};
    }
    auto stamp = read_stamp(path, ec);
    if (!stamp) {
        if (not_found(ec)) return {};
        return std::unexpected(walk_error(path, ec));
    }
    list.emplace_back(path, *stamp);
    return {};
}

Result<Resources> Resources::read(const fs::path& document) {
    const fs::path folder = document.parent_path();
    if (folder.empty()) return std::unexpected(TavikError::io("graphic has no folder"));
    Resources resources;
    std::set<fs::path> visited;
    if (auto r = collect(folder, document, visited, resources.files); !r) return std::unexpected(r.error());
    std::stable_sort(resources.files.begin(), resources.files.end(), [](const auto& a, const auto& b) {
        return utils::compare_path_components(a.first.native(), b.first.native()) < 0;
    });
    return resources;
}

bool Resources::is_current(const Resources& resources) {
    for (const auto& [path, stamp] : resources.files) {
        std::error_code ec;
        auto now = read_stamp(path, ec);
        if (!now || *now != stamp) return false;
    }
    return true;
}

void Resources::append_key(const Resources& resources, std::string& buffer) {
    buffer.append("\0tavik-resources-v1\0", 20);
    for (const auto& [path, stamp] : resources.files) {
        buffer += utils::lossy_utf8(path.native());
        buffer += '\0';
        buffer += stamp.diagnostic();
        buffer += '\0';
    }
}

}  // namespace tavik::mlt_engine::compiler::html_graphics

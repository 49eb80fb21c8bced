// The project folder as the agent may see it, and search by name or line.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "agent/tools/project_files_io.hpp"
#include "types/project_dir.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::project_files_io {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string modified_of(const struct ::stat& info) {
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return modified_stamp(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

}  // namespace

std::expected<Discovery, std::string> discover(const fs::path& root) {
    Discovery found;
    std::vector<std::pair<fs::path, std::size_t>> stack{{root, 0}};
    std::size_t visited = 0;
    const std::string& base = root.native();
    while (!stack.empty() && !found.truncated) {
        auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        // O_NOFOLLOW: a folder pushed below may have become a link since it
        // was looked at.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth == 0 ? 0 : O_NOFOLLOW));
        if (fd < 0) return std::unexpected(system_text(errno));
        std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
        if (!listing) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(system_text(error));
        }
        for (;;) {
            if (visited >= kWalkEntries) {
                found.truncated = true;
                break;
            }
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(system_text(errno));
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            ++visited;
            const utils::Utf8Prefix valid = utils::utf8_prefix(name);
            if (valid.invalid || valid.complete != name.size() || name.starts_with('.')) continue;
            struct ::stat info {};
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(system_text(errno));
            }
            const bool is_folder = S_ISDIR(info.st_mode);
            if (!is_folder && !S_ISREG(info.st_mode)) continue;
            const fs::path full = folder / std::string(name);
            if (!full.native().starts_with(base) || full.native().size() <= base.size()) {
                return std::unexpected("entry " + utils::lossy_utf8(full.native()) + " lies outside the project");
            }
            std::string relative = utils::lossy_utf8(full.native().substr(base.size()));
            while (relative.starts_with('/')) relative.erase(0, 1);
            std::replace(relative.begin(), relative.end(), '\\', '/');
            if (!std::holds_alternative<fs::path>(resolve_checked(root, relative, false))) continue;
            found.entries.push_back({{"bytes", static_cast<std::uint64_t>(info.st_size)},
                                     {"kind", is_folder ? "directory" : "file"},
                                     {"modified", modified_of(info)},
                                     {"path", std::move(relative)}});
            if (is_folder && depth + 1 < kWalkDepth) stack.emplace_back(full, depth + 1);
        }
    }
    // Byte order of the paths (shorter first on a common prefix): a folder
    // comes before its contents, and "a-b" before "a/b".
    std::ranges::stable_sort(found.entries, [](const nlohmann::json& a, const nlohmann::json& b) {
        return a["path"].get_ref<const std::string&>() < b["path"].get_ref<const std::string&>();
    });
    return found;
}

std::expected<nlohmann::json, std::string> search(const fs::path& root, std::string_view query, bool content) {
    if (query.empty() || query.size() > kMaxQueryBytes) return std::unexpected(std::string("query must be 1..512 bytes"));
    auto found = discover(root);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<nlohmann::json> hits;
    bool stopped = false;
    if (!content) {
        const std::string needle = types::lower_case_name(query);
        for (const nlohmann::json& entry : found->entries) {
            if (!entry["path"].is_string()) continue;
            if (types::lower_case_name(entry["path"].get_ref<const std::string&>()).find(needle) == std::string::npos) {
                continue;
            }
            hits.push_back(entry);
            if (hits.size() >= kMaxHits) {
                stopped = true;
                break;
            }
        }
    } else {
        std::uintmax_t scanned = 0;
        for (const nlohmann::json& entry : found->entries) {
            if (!entry["path"].is_string() || entry["kind"] != "file") continue;
            const std::uintmax_t bytes = entry["bytes"].is_number_unsigned() ? entry["bytes"].get<std::uintmax_t>() : 0;
            if (bytes > kWholeTextBytes) continue;
            scanned = bytes > std::numeric_limits<std::uintmax_t>::max() - scanned
                          ? std::numeric_limits<std::uintmax_t>::max()
                          : scanned + bytes;
            if (scanned > kContentBudgetBytes) {
                stopped = true;
                break;
            }
            const std::string& path = entry["path"].get_ref<const std::string&>();
            auto resolved = resolve(root, path, false);
            if (!resolved) return std::unexpected(std::move(resolved.error()));
            auto text = read_text(*resolved);
            if (!text) continue;
            std::string_view rest = *text;
            for (std::uint64_t line = 1; !rest.empty() || line == 1; ++line) {
                const std::size_t feed = rest.find('\n');
                std::string_view current = rest.substr(0, feed);
                if (current.ends_with('\r') && feed != std::string_view::npos) current.remove_suffix(1);
                if (current.find(query) != std::string_view::npos) {
                    hits.push_back({{"line", line},
                                    {"path", path},
                                    {"preview", std::string(current.substr(
                                                    0, utils::utf8_offset(current, kPreviewCharacters)))}});
                    break;
                }
                if (feed == std::string_view::npos) break;
                rest.remove_prefix(feed + 1);
            }
            if (hits.size() >= kMaxHits) {
                stopped = true;
                break;
            }
        }
    }
    auto first = page(hits, 0);
    if (!first) return std::unexpected(std::move(first.error()));
    const bool truncated = !(*first)["next_offset"].is_null() || found->truncated || stopped;
    return nlohmann::json{{"entries", std::move((*first)["entries"])}, {"truncated", truncated}};
}

}  // namespace tavik::commands::agent_tools::project_files_io

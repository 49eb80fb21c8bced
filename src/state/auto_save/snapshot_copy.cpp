#include "state/auto_save/snapshot_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <tuple>

#include "state/auto_save/snapshot_support.hpp"

namespace tavik::commands::auto_save {
namespace fs = std::filesystem;

namespace {

bool is_uuid_text(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : std::isxdigit(static_cast<unsigned char>(s[i])) == 0) return false;
    }
    return true;
}

// Copies the bytes of a regular file (following a link to one), replacing
// what is at `to`. A pipe or socket cannot be copied.
std::error_code copy_bytes(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status st = fs::status(from, ec);
    if (ec) return ec;
    if (!fs::is_regular_file(st)) return std::make_error_code(std::errc::not_supported);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec;
}

// link(2) first; any failure (another volume, an existing destination, a
// file system without hard links) falls back to a copy.
Result<void> link_or_copy(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    if (std::error_code ec = copy_bytes(from, to)) return std::unexpected(io("copy", from, ec));
    return {};
}

Result<void> recreate_link(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) return std::unexpected(io("read link", from, ec));
    return auto_save::create_symlink(target, to);
}

}  // namespace

bool is_uuid_staging_name(std::string_view name) {
    if (name.size() > 36 && is_uuid_text(name.substr(name.size() - 36))) {
        const std::string_view head = name.substr(0, name.size() - 36);
        if (head.ends_with(".publish-")) return true;
        // "….tmp.<pid>." before the UUID
        if (head.ends_with('.')) {
            std::string_view rest = head.substr(0, head.size() - 1);
            std::size_t digits = 0;
            while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[rest.size() - 1 - digits])) != 0) {
                ++digits;
            }
            if (digits > 0 && rest.substr(0, rest.size() - digits).ends_with(".tmp.")) return true;
        }
    }
    return false;
}

Result<void> create_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) return std::unexpected(io("copy symlink", link, ec));
    return {};
}

Result<void> walk_tree_blocking(const WalkMode& mode, const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return std::unexpected(io("create", dst, ec));

    struct Item {
        fs::path source;
        fs::path destination;
        fs::path relative;
    };
    std::vector<Item> stack{{src, dst, {}}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        fs::directory_iterator it(item.source, ec);
        if (ec) return std::unexpected(io("read", item.source, ec));
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return std::unexpected(io(ec.message()));
            const fs::path name = it->path().filename();
            const fs::path relative = item.relative / name;
            if (mode) {
                if (std::find(mode->begin(), mode->end(), relative) != mode->end()) continue;
            } else if (is_uuid_staging_name(name.native())) {
                continue;
            }
            const fs::path from = it->path();
            const fs::path to = item.destination / name;
            const fs::file_status st = it->symlink_status(ec);
            if (ec) return std::unexpected(io(ec.message()));
            if (fs::is_directory(st)) {
                fs::create_directories(to, ec);
                if (ec) return std::unexpected(io(ec.message()));
                stack.push_back({from, to, relative});
            } else if (fs::is_symlink(st)) {
                if (auto made = recreate_link(from, to); !made) return made;
            } else if (mode) {
                if (std::error_code failed = copy_bytes(from, to)) return std::unexpected(io(failed.message()));
            } else if (auto linked = link_or_copy(from, to); !linked) {
                return linked;
            }
        }
        if (ec) return std::unexpected(io(ec.message()));
    }
    return {};
}

Result<void> copy_tree_linking_blocking(const fs::path& src, const fs::path& dst,
                                        const std::vector<std::string>& linked) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return std::unexpected(io(ec.message()));
    fs::directory_iterator it(src, ec);
    if (ec) return std::unexpected(io("read", src, ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io(ec.message()));
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return std::unexpected(io(ec.message()));
        if (fs::is_directory(st)) {
            // Names compare as bytes: a name that is not UTF-8 matches no
            // listed (UTF-8) name and is copied.
            const std::string name = from.filename().native();  // a copy: filename() is a temporary
            const bool link_it = std::find(linked.begin(), linked.end(), name) != linked.end();
            Result<void> copied = link_it ? walk_tree_blocking(std::nullopt, from, to)
                                          : walk_tree_blocking(std::vector<fs::path>{}, from, to);
            if (!copied) return copied;
        } else if (fs::is_symlink(st)) {
            if (auto made = recreate_link(from, to); !made) return made;
        } else if (std::error_code failed = copy_bytes(from, to)) {
            return std::unexpected(io("copy", from, failed));
        }
    }
    if (ec) return std::unexpected(io(ec.message()));
    return {};
}

runtime::Task<Result<void>> walk_tree(WalkMode mode, fs::path src, fs::path dst) {
    auto work = [mode = std::move(mode), src = std::move(src), dst = std::move(dst)] {
        return walk_tree_blocking(mode, src, dst);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<void>> copy_tree_skipping(fs::path src, fs::path dst, std::vector<fs::path> skip) {
    WalkMode mode(std::move(skip));
    co_return co_await walk_tree(std::move(mode), std::move(src), std::move(dst));
}

runtime::Task<Result<void>> copy_tree(fs::path src, fs::path dst) {
    std::vector<fs::path> nothing;
    co_return co_await copy_tree_skipping(std::move(src), std::move(dst), std::move(nothing));
}

runtime::Task<Result<void>> copy_tree_linking(fs::path src, fs::path dst, std::vector<std::string> linked) {
    auto work = [src = std::move(src), dst = std::move(dst), linked = std::move(linked)] {
        return copy_tree_linking_blocking(src, dst, linked);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::auto_save

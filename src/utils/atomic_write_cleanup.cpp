// Recognition and removal of temporaries that a killed or crashed writer left
// behind. A leftover is removed when the process named in it has ended (or
// its name carries no process id) and nobody holds it locked.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/atomic_write.hpp"
#include "utils/atomic_write_detail.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::utils {

namespace fs = std::filesystem;
using atomic_write_detail::display_path;
using atomic_write_detail::Fd;
using atomic_write_detail::kLogTarget;

namespace {

// An optional "+", then decimal digits, at most 4294967295.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// Calls `visit` with the path of every entry that could be read; false when
// the folder cannot be listed at all.
template <typename Visit>
bool for_each_entry(const fs::path& folder, Visit&& visit) {
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    if (error) return false;
    while (entry != fs::directory_iterator()) {
        visit(entry->path());
        entry.increment(error);
        if (error) break;
    }
    return true;
}

struct Leftover {
    fs::path path;
    struct stat info;
};

// A regular, abandoned leftover named by `parts`, or nothing.
std::optional<Leftover> abandoned_leftover(const fs::path& path, const StagingName& parts) {
    auto info = lstat_of(path);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    if (!tmp_candidate_is_abandoned(parts.kind, parts.pid)) return std::nullopt;
    return Leftover{path, *info};
}

// Removes a leftover unless somebody holds it locked: every writer of ours
// locks its temporary until the rename, so a name that looks abandoned (no
// process id, a process id from another pid namespace, a recycled id) can
// still not take a file from under a live writer. A file that is already
// gone, or was replaced since it was listed, is left in peace.
std::error_code remove_leftover(const Leftover& leftover) {
    Fd held(::open(leftover.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (held) {
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return {};
        struct stat now {};
        if (::fstat(held.get(), &now) != 0 || now.st_dev != leftover.info.st_dev ||
            now.st_ino != leftover.info.st_ino) {
            return {};
        }
    } else if (errno == ENOENT || errno == ELOOP) {
        return {};
    }
    // Without a descriptor (no read permission) the name rules alone decide.
    if (::unlink(leftover.path.c_str()) != 0 && errno != ENOENT) {
        return {errno, std::system_category()};
    }
    return {};
}

void remove_logging(const Leftover& leftover, std::string_view message) {
    if (std::error_code error = remove_leftover(leftover)) {
        log::warn(kLogTarget, message,
                  {{"error", error.message()}, {"path", display_path(leftover.path)}});
    }
}

std::vector<Leftover> abandoned_of(const fs::path& destination) {
    const fs::path folder = destination.parent_path();
    const fs::path name = destination.filename();
    if (folder.empty() || name.empty()) return {};
    const std::string wanted = lossy_utf8(name.native());
    std::vector<Leftover> found;
    for_each_entry(folder, [&](const fs::path& path) {
        auto parts = staging_name_parts(path.filename().native());
        if (!parts || parts->base != wanted) return;
        if (auto leftover = abandoned_leftover(path, *parts)) found.push_back(std::move(*leftover));
    });
    std::ranges::sort(found, [](const Leftover& a, const Leftover& b) {
        const timespec& ta = a.info.st_mtim;
        const timespec& tb = b.info.st_mtim;
        if (ta.tv_sec != tb.tv_sec) return ta.tv_sec > tb.tv_sec;
        if (ta.tv_nsec != tb.tv_nsec) return ta.tv_nsec > tb.tv_nsec;
        return a.path.compare(b.path) > 0;
    });
    return found;
}

}  // namespace

std::optional<StagingName> staging_name_parts(std::string_view file_name) {
    const std::string text = lossy_utf8(file_name);
    const std::string_view view(text);

    if (view.size() >= 4 && view.ends_with(".tmp")) {
        return StagingName{std::string(view.substr(0, view.size() - 4)), StagingKind::PlainTmp, {}};
    }

    static constexpr std::string_view kPublish = ".publish-";
    if (size_t at = view.rfind(kPublish); at != std::string_view::npos) {
        if (Uuid::parse(view.substr(at + kPublish.size()))) {
            return StagingName{std::string(view.substr(0, at)), StagingKind::Publish, {}};
        }
    }

    static constexpr std::string_view kTmp = ".tmp.";
    const size_t at = view.rfind(kTmp);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string base(view.substr(0, at));
    const std::string_view tail = view.substr(at + kTmp.size());
    if (size_t dot = tail.find('.'); dot != std::string_view::npos) {
        const std::string_view pid_text = tail.substr(0, dot);
        if (!Uuid::parse(tail.substr(dot + 1))) return std::nullopt;
        auto pid = parse_pid(pid_text);
        if (!pid) return std::nullopt;
        return StagingName{base, StagingKind::PublishTmp, pid};
    }
    auto pid = parse_pid(tail);
    if (!pid) return std::nullopt;
    return StagingName{base, StagingKind::Tmp, pid};
}

bool tmp_candidate_is_abandoned(StagingKind kind, std::optional<std::uint32_t> pid) {
    if (kind == StagingKind::PlainTmp || kind == StagingKind::Publish || !pid) return true;
    if (*pid == static_cast<std::uint32_t>(::getpid())) return false;
    if (*pid > static_cast<std::uint32_t>(INT_MAX)) return true;  // cannot name a process
    // The null signal only checks existence; EPERM means it exists under
    // another user. Id 0 addresses our own process group and so stays.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0) return false;
    return errno != EPERM;
}

std::vector<fs::path> stale_tmp_candidates(const fs::path& destination) {
    std::vector<fs::path> paths;
    for (Leftover& leftover : abandoned_of(destination)) paths.push_back(std::move(leftover.path));
    return paths;
}

void cleanup_stale_tmp_files(const fs::path& destination) {
    for (const Leftover& leftover : abandoned_of(destination)) {
        remove_logging(leftover, "failed to remove stale atomic tmp");
    }
}

void cleanup_stale_tmp_files_for(std::span<const fs::path> destinations) {
    std::map<fs::path, std::set<std::string>> names_by_folder;
    for (const fs::path& destination : destinations) {
        fs::path folder = destination.parent_path();
        fs::path name = destination.filename();
        if (folder.empty() || name.empty()) continue;
        names_by_folder[std::move(folder)].insert(lossy_utf8(name.native()));
    }
    for (const auto& [folder, names] : names_by_folder) {
        std::vector<Leftover> found;
        for_each_entry(folder, [&](const fs::path& path) {
            auto parts = staging_name_parts(path.filename().native());
            if (!parts || !names.contains(parts->base)) return;
            if (auto leftover = abandoned_leftover(path, *parts)) found.push_back(std::move(*leftover));
        });
        for (const Leftover& leftover : found) remove_logging(leftover, "failed to remove workspace tmp");
    }
}

void cleanup_stale_publish_staging(const fs::path& folder) {
    // A link to a folder is not swept: it may lead anywhere.
    auto info = lstat_of(folder);
    if (!info || !S_ISDIR(info->st_mode)) return;
    std::vector<Leftover> found;
    for_each_entry(folder, [&](const fs::path& path) {
        auto parts = staging_name_parts(path.filename().native());
        if (!parts || (parts->kind != StagingKind::Publish && parts->kind != StagingKind::PublishTmp)) {
            return;
        }
        if (auto leftover = abandoned_leftover(path, *parts)) found.push_back(std::move(*leftover));
    });
    for (const Leftover& leftover : found) {
        remove_logging(leftover, "failed to remove stale publish staging");
    }
}

}  // namespace tavik::utils

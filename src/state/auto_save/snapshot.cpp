#include "state/auto_save/snapshot.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "state/auto_save/snapshot_copy.hpp"
#include "state/auto_save/snapshot_support.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::auto_save {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::auto_save::snapshot";
constexpr std::size_t kNameLength = 15;  // "%Y%m%d-%H%M%S"
constexpr std::string_view kSnapshotStagingPrefix = ".tavik.restore-tmp-";
// A snapshot is copied under this name and renamed to its own once whole, so
// a copy cut short by a kill is never taken for a snapshot.
constexpr std::string_view kPartialPrefix = ".partial-";

bool is_partial(const fs::path& path) { return path.filename().native().starts_with(kPartialPrefix); }

// Children of these top-level folders are hard-linked into snapshots rather
// than copied: they hold the large media. A hard link shares the inode with
// the live file, so the writers of these folders must replace a file by
// rename and never rewrite it in place, or the snapshot changes with it.
struct LinkedMedia {
    std::string_view folder;
    std::string_view child;
};
constexpr std::array<LinkedMedia, 2> kLinkedMedia{{{"ai-studio", "media"}, {"agent", "chat-media"}}};

fs::path autosave_dir(const fs::path& root) { return root / ".tavik" / "autosave"; }

bool exists_following(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// Whether P exists, counting "cannot tell" as free, as the name picker does.
bool taken(const fs::path& path) {
    std::error_code ec;
    const bool there = fs::exists(fs::symlink_status(path, ec));
    return !ec && there;
}

fs::path unique_snapshot_path(const fs::path& base) {
    if (!taken(base)) return base;
    for (std::uint32_t n = 1; n < 4294967295u; ++n) {
        fs::path candidate = base;
        candidate += "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
    return base;
}

std::optional<LocalTime> parse_name_time(std::string_view text) {
    if (text.size() != kNameLength || text[8] != '-') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto y = number(0, 4), mo = number(4, 2), d = number(6, 2);
    auto h = number(9, 2), mi = number(11, 2), s = number(13, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    return local_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

// Folders copied into a snapshot: which children to link, if any.
std::vector<std::string> linked_children(std::string_view folder) {
    std::vector<std::string> out;
    for (const LinkedMedia& m : kLinkedMedia) {
        if (m.folder == folder) out.emplace_back(m.child);
    }
    return out;
}

Result<void> copy_tavik_tree(const fs::path& live, const fs::path& snapshot) {
    std::error_code ec;
    fs::directory_iterator it(live, ec);
    if (ec) return std::unexpected(io("read " + live.string() + ": " + ec.message()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io(ec.message()));
        const fs::path from = it->path();
        const std::string name = from.filename().native();  // a copy: filename() is a temporary
        if (is_excluded(name)) continue;
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return std::unexpected(io(ec.message()));
        const fs::path to = snapshot / from.filename();
        if (fs::is_directory(st)) {
            fs::create_directories(to, ec);
            if (ec) return std::unexpected(io(ec.message()));
            const std::vector<std::string> linked = linked_children(name);
            Result<void> copied = linked.empty() ? walk_tree_blocking(std::vector<fs::path>{}, from, to)
                                                 : copy_tree_linking_blocking(from, to, linked);
            if (!copied) return copied;
            continue;
        }
        // A top-level link is copied as the file it points to; a link to a
        // folder or a dangling one fails the snapshot.
        std::error_code failed;
        const fs::file_status target = fs::status(from, failed);
        if (!failed && !fs::is_regular_file(target)) failed = std::make_error_code(std::errc::not_supported);
        if (!failed) fs::copy_file(from, to, fs::copy_options::overwrite_existing, failed);
        if (failed) return std::unexpected(io("copy " + from.string() + ": " + failed.message()));
    }
    if (ec) return std::unexpected(io(ec.message()));
    return {};
}

}  // namespace

std::string snapshot_dir_name(LocalTime time) {
    const local_days date = floor<days>(time);
    const year_month_day ymd{date};
    const hh_mm_ss<seconds> clock{time - date};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buf;
}

std::string snapshot_name_after(const std::string& candidate, const std::optional<fs::path>& latest) {
    if (!latest) return candidate;
    // File names are bytes here; a name that is not UTF-8 has no timestamp.
    const std::string name = latest->filename().native();
    const std::size_t n = candidate.size();
    if (name.size() < n) return candidate;
    const std::string_view head = std::string_view(name).substr(0, n);
    if (candidate > head) return candidate;
    const std::optional<LocalTime> at = parse_name_time(head);
    if (!at) return candidate;
    return snapshot_dir_name(*at + seconds{1});
}

bool is_excluded(std::string_view name) {
    return name == "lock" || name == ".git" || name == "cache" || name == "trash" || name == "autosave";
}

bool is_committed_proxy_name(std::string_view name) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        if (name.substr(start, dot == std::string_view::npos ? dot : dot - start) == "tmp") return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

LocalTime local_now() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return local_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
}

Result<std::vector<fs::path>> list_snapshots_blocking(const fs::path& root) {
    const fs::path dir = autosave_dir(root);
    std::error_code ec;
    if (!fs::exists(dir, ec) || ec) return std::vector<fs::path>{};
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(io("read autosave dir: " + ec.message()));
    std::vector<fs::path> out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io(ec.message()));
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return std::unexpected(io(ec.message()));
        if (fs::is_directory(st) && !is_partial(it->path())) out.push_back(dir / it->path().filename());
    }
    if (ec) return std::unexpected(io(ec.message()));
    return out;
}

Result<std::optional<fs::path>> latest_snapshot_blocking(const fs::path& root) {
    auto listed = list_snapshots_blocking(root);
    if (!listed) return std::unexpected(listed.error());
    if (listed->empty()) return std::optional<fs::path>{};
    std::sort(listed->begin(), listed->end());
    return std::optional<fs::path>(listed->back());
}

Result<fs::path> create_snapshot_blocking(const fs::path& root, LocalTime now) {
    const fs::path dir = autosave_dir(root);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(io("create autosave dir: " + ec.message()));
    auto latest = latest_snapshot_blocking(root);
    if (!latest) return std::unexpected(latest.error());
    const fs::path snapshot = unique_snapshot_path(dir / snapshot_name_after(snapshot_dir_name(now), *latest));
    const fs::path partial = dir / (std::string(kPartialPrefix) + snapshot.filename().native());
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    if (ec) return std::unexpected(io("create snapshot dir: " + ec.message()));
    auto copied = copy_tavik_tree(root / ".tavik", partial);
    if (copied) {
        fs::rename(partial, snapshot, ec);
        if (ec) copied = std::unexpected(io("create snapshot dir: " + ec.message()));
    }
    if (!copied) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return std::unexpected(copied.error());
    }
    return snapshot;
}

Result<std::vector<fs::path>> carried_entries_blocking(const fs::path& tavik_dir) {
    std::vector<fs::path> out;
    for (std::string_view entry : {"autosave", "lock", ".git", "trash", "ai-studio/media", "agent/chat-media"}) {
        if (exists_following(tavik_dir / entry)) out.emplace_back(entry);
    }
    const fs::path proxies_rel = fs::path("cache") / "proxies-v1";
    std::error_code ec;
    fs::directory_iterator it(tavik_dir / proxies_rel, ec);
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return std::unexpected(io("read proxy cache: " + ec.message()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io(ec.message()));
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return std::unexpected(io(ec.message()));
        const fs::path name = it->path().filename();
        // Invalid bytes cannot form "tmp", so the raw bytes decide the same.
        if (fs::is_regular_file(st) && is_committed_proxy_name(name.native())) out.push_back(proxies_rel / name);
    }
    if (ec) return std::unexpected(io(ec.message()));
    return out;
}

Result<fs::path> stage_snapshot_restore_blocking(const fs::path& root, const fs::path& snapshot) {
    const fs::path staging = root / (std::string(kSnapshotStagingPrefix) + utils::Uuid::v4().to_string());
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(io("stage restore dir: " + ec.message()));
    // The live media stay: the restore carries them over instead.
    std::vector<fs::path> skip;
    for (const LinkedMedia& m : kLinkedMedia) {
        const fs::path relative = fs::path(m.folder) / m.child;
        if (exists_following(root / ".tavik" / relative)) skip.push_back(relative);
    }
    if (auto copied = walk_tree_blocking(skip, snapshot, staging); !copied) return std::unexpected(copied.error());
    return staging;
}

runtime::Task<Result<fs::path>> create_snapshot_at(fs::path root, LocalTime now) {
    auto work = [root = std::move(root), now] { return create_snapshot_blocking(root, now); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<fs::path>> create_snapshot_locked(fs::path root) {
    const LocalTime now = local_now();
    co_return co_await create_snapshot_at(std::move(root), now);
}

runtime::Task<Result<std::vector<fs::path>>> list_snapshots(fs::path root) {
    auto work = [root = std::move(root)] { return list_snapshots_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<std::optional<fs::path>>> latest_snapshot(fs::path root) {
    auto work = [root = std::move(root)] { return latest_snapshot_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

namespace {

// Copies a killed pass left behind. The caller holds the workspace lock,
// which every snapshot writer holds, so none of them is still being written.
void remove_partial_snapshots(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(autosave_dir(root), ec);
    if (ec) return;
    std::vector<fs::path> partial;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (is_partial(it->path())) partial.push_back(it->path());
    }
    for (const fs::path& path : partial) {
        std::error_code failed;
        fs::remove_all(path, failed);
        if (failed) {
            log::warn(kLogTarget, "failed to remove an unfinished autosave snapshot",
                      {{"path", path.string()}, {"error", failed.message()}});
        }
    }
}

}  // namespace

runtime::Task<Result<void>> rotate_snapshots_locked(fs::path root) {
    auto work = [root = std::move(root)]() -> Result<void> {
        remove_partial_snapshots(root);
        auto listed = list_snapshots_blocking(root);
        if (!listed) return std::unexpected(listed.error());
        std::sort(listed->begin(), listed->end());
        const std::size_t extra = listed->size() > kSnapshotsKept ? listed->size() - kSnapshotsKept : 0;
        for (std::size_t i = 0; i < extra; ++i) {
            std::error_code ec;
            fs::remove_all((*listed)[i], ec);
            if (ec) {
                log::warn(kLogTarget, "failed to prune old autosave snapshot",
                          {{"path", (*listed)[i].string()}, {"error", ec.message()}});
            }
        }
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<std::vector<fs::path>>> carried_entries(fs::path tavik_dir) {
    auto work = [tavik_dir = std::move(tavik_dir)] { return carried_entries_blocking(tavik_dir); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<fs::path>> stage_snapshot_restore(fs::path root, fs::path snapshot) {
    auto work = [root = std::move(root), snapshot = std::move(snapshot)] {
        return stage_snapshot_restore_blocking(root, snapshot);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<void> abort_staged_restore(fs::path staging) {
    auto work = [staging = std::move(staging)] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::auto_save

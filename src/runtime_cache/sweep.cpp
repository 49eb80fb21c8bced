#include "runtime_cache/sweep.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "runtime_cache/cache_support.hpp"
#include "runtime_cache/file_lock.hpp"
#include "runtime_cache/location.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

extern char** environ;

namespace tavik::runtime_cache {

namespace fs = std::filesystem;

namespace {

// A process list larger than this is not one we can trust.
constexpr std::size_t kPsOutputLimit = 8u << 20;

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_real_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

std::uint64_t seconds_of(const struct timespec& time) {
    return time.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(time.tv_sec);
}

CacheResult<struct stat> lstat_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::unexpected(CacheError::io({errno, std::generic_category()}, "status", path));
    }
    return st;
}

// "W x H" of an old run's "complete": two positive 32-bit numbers.
bool legacy_complete_reads(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    std::string content = text.str();
    const auto first = content.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return false;
    const auto last = content.find_last_not_of(" \t\r\n\f\v");
    const std::string_view trimmed = std::string_view(content).substr(first, last - first + 1);
    const auto x = trimmed.find('x');
    if (x == std::string_view::npos) return false;
    const auto positive = [](std::string_view part) {
        if (part.starts_with('+')) part.remove_prefix(1);
        if (!is_digits(part)) return false;
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && end == part.data() + part.size() && value != 0;
    };
    return positive(trimmed.substr(0, x)) && positive(trimmed.substr(x + 1));
}

// An unmarked run that holds nothing but files a lease or the desktop leaves.
CacheResult<bool> holds_only_leftovers(const fs::path& run) {
    auto listed = children(run);
    if (!listed) return std::unexpected(listed.error());
    for (const fs::path& child : *listed) {
        const std::string name = child.filename().native();
        if (name != ".DS_Store" && name != kRunLiveName) return false;
        auto st = lstat_of(child);
        if (!st) return std::unexpected(st.error());
        if (!S_ISREG(st->st_mode)) return false;
    }
    return true;
}

// Whether an exclusive lock on `file` can be had now; any failure to try
// counts as held, which keeps the entry.
CacheResult<bool> free_now(const fs::path& file) {
    auto fd = open_lock_file(file);
    if (!fd) return false;
    auto locked = try_lock_exclusive(fd->get(), file);
    return locked.value_or(false);
}

// The guard files of one candidate, held until it is done.
struct Guards {
    std::vector<utils::UniqueFd> files;
};

enum class GuardOutcome { held, stays };

CacheResult<GuardOutcome> take_guard(Guards& guards, const fs::path& file) {
    auto fd = open_lock_file(file);
    if (!fd) {
        if (fd.error().not_found()) return GuardOutcome::stays;
        return std::unexpected(fd.error());
    }
    auto locked = try_lock_exclusive(fd->get(), file);
    if (!locked || !*locked) return GuardOutcome::stays;
    guards.files.push_back(std::move(*fd));
    return GuardOutcome::held;
}

CacheResult<std::vector<Entry>> entries_of_leaves(CacheResult<std::vector<fs::path>> leaves) {
    if (!leaves) return std::unexpected(leaves.error());
    return frame_entries(*leaves);
}

}  // namespace

bool is_frame_file_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".sbgra";
    return name.size() == 64 + kSuffix.size() && name.ends_with(kSuffix) && is_lower_hex(name.substr(0, 64));
}

bool is_run_file_name(std::string_view name) {
    if (name == "complete" || name == kRunMarkerName || name == kRunLiveName || name == ".DS_Store") return true;
    return name.size() > 6 && name.starts_with("f_") && name.ends_with(".png") && is_digits(name.substr(2, name.size() - 6));
}

LegacyFolders legacy_folders_beside(const fs::path& default_root) {
    const fs::path beside = default_root.parent_path();
    return LegacyFolders{beside / "tavik_graphics_bake", beside / "tavik_mlt_frame_cache", "/bin/ps"};
}

std::uint64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

CacheResult<std::vector<fs::path>> children(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return out;
        return std::unexpected(CacheError::io(error, "list", folder));
    }
    for (; it != end; it.increment(error)) {
        if (error) break;
        out.push_back(it->path());
    }
    if (error) return std::unexpected(CacheError::io(error, "list", folder));
    return out;
}

bool owned(const fs::path& root) {
    return is_real_directory(root) && reads_exactly(root / kRootMarkerName, kRootMarkerContent);
}

CacheResult<std::vector<fs::path>> frame_leaves(const fs::path& root) {
    if (!is_real_directory(root / "frames")) return std::vector<fs::path>{};
    return frame_leaves_at(root / "frames");
}

CacheResult<std::vector<fs::path>> frame_leaves_at(const fs::path& folder) {
    std::vector<fs::path> leaves;
    std::error_code error;
    if (!fs::is_directory(fs::status(folder, error))) return leaves;
    auto outer = children(folder);
    if (!outer) return std::unexpected(outer.error());
    for (const fs::path& level : *outer) {
        if (!is_real_directory(level)) continue;
        auto inner = children(level);
        if (!inner) return std::unexpected(inner.error());
        for (const fs::path& leaf : *inner) {
            if (is_real_directory(leaf) && reads_exactly(leaf / kLeafMarkerName, kLeafMarkerContent)) {
                leaves.push_back(leaf);
            }
        }
    }
    return leaves;
}

CacheResult<std::vector<Entry>> frame_entries(std::span<const fs::path> leaves) {
    std::vector<Entry> out;
    for (const fs::path& leaf : leaves) {
        auto listed = children(leaf);
        if (!listed) return std::unexpected(listed.error());
        for (const fs::path& child : *listed) {
            if (!is_frame_file_name(child.filename().native())) continue;
            auto st = lstat_of(child);
            if (!st) return std::unexpected(st.error());
            if (!S_ISREG(st->st_mode)) continue;
            out.push_back(Entry{child, static_cast<std::uint64_t>(st->st_size), seconds_of(st->st_mtim), false, false,
                                false});
        }
    }
    return out;
}

CacheResult<std::optional<Entry>> graphic_metadata(const fs::path& run, bool legacy) {
    const std::string name = run.filename().native();
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    if (stem.size() != 32 || !is_lower_hex(stem)) return std::nullopt;
    if (legacy) {
        if (name.size() != 32 || !legacy_complete_reads(run / "complete")) return std::nullopt;
    } else if (!reads_exactly(run / kRunMarkerName, kRunMarkerContent)) {
        if (name.size() != 32) return std::nullopt;
        auto leftovers = holds_only_leftovers(run);
        if (!leftovers) return std::unexpected(leftovers.error());
        if (!*leftovers) return std::nullopt;
    }
    auto listed = children(run);
    if (!listed) return std::unexpected(listed.error());
    Entry entry{run, 0, 0, true, false, legacy};
    for (const fs::path& child : *listed) {
        const std::string child_name = child.filename().native();
        if (!is_run_file_name(child_name)) return std::nullopt;
        auto st = lstat_of(child);
        if (!st) return std::unexpected(st.error());
        if (!S_ISREG(st->st_mode)) return std::nullopt;
        entry.bytes += static_cast<std::uint64_t>(st->st_size);
        if (child_name != ".DS_Store" && child_name != kRunLiveName) {
            entry.last_used = std::max(entry.last_used, seconds_of(st->st_mtim));
        }
    }
    const std::uint64_t current = now();
    const std::uint64_t age = current > entry.last_used ? current - entry.last_used : 0;
    entry.is_protected = age < kRunProtectSeconds;
    return entry;
}

CacheResult<std::optional<Entry>> graphic_entry(const fs::path& run, bool legacy) {
    auto metadata = graphic_metadata(run, legacy);
    if (!metadata || !*metadata) return metadata;
    auto unlocked = free_now(run / kRunLiveName);
    if (!unlocked) return std::unexpected(unlocked.error());
    if (!*unlocked) (*metadata)->is_protected = true;
    return metadata;
}

CacheResult<std::vector<Entry>> scan(const fs::path& root) {
    auto out = entries_of_leaves(frame_leaves(root));
    if (!out) return out;
    const fs::path graphics = root / "graphics";
    if (!is_real_directory(graphics)) return out;
    auto runs = children(graphics);
    if (!runs) return std::unexpected(runs.error());
    for (const fs::path& run : *runs) {
        if (!is_real_directory(run)) continue;
        auto entry = graphic_entry(run, false);
        if (!entry) return std::unexpected(entry.error());
        if (*entry) out->push_back(std::move(**entry));
    }
    return out;
}

bool lists_other_instance(std::string_view listing, std::uint32_t self) {
    const std::string text = utils::lossy_utf8(listing);
    std::istringstream lines(text);
    std::string line;
    const auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string_view::npos) return std::string_view{};
        return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
    };
    while (std::getline(lines, line)) {
        const std::string_view trimmed = trim(line);
        const auto space = trimmed.find_first_of(" \t\r\n\f\v");
        if (space == std::string_view::npos) continue;
        std::string_view pid_text = trimmed.substr(0, space);
        const std::string_view command = trim(trimmed.substr(space));
        const auto slash = command.find_last_of("/\\");
        std::string base(slash == std::string_view::npos ? command : command.substr(slash + 1));
        std::transform(base.begin(), base.end(), base.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (base != "tavik" && base != "tavik-app" && base != "tavik.exe" && base != "tavik-app.exe") continue;
        if (pid_text.starts_with('+')) pid_text.remove_prefix(1);
        std::uint32_t pid = 0;
        const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
        if (pid_text.empty() || ec != std::errc() || end != pid_text.data() + pid_text.size() || pid != self) {
            return true;
        }
    }
    return false;
}

bool other_instance_running(const fs::path& ps_program) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return true;
    utils::UniqueFd read_end(pipe_fds[0]);
    utils::UniqueFd write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = ps_program.string();
    std::string arg0 = program, arg1 = "-axo", arg2 = "pid=,comm=";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.reset();
    if (spawned != 0) return true;
    std::string output;
    char buffer[4096];
    bool overflow = false;
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() + static_cast<std::size_t>(n) > kPsOutputLimit) {
            overflow = true;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    read_end.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (overflow || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return true;
    return lists_other_instance(output, static_cast<std::uint32_t>(::getpid()));
}

CacheResult<std::vector<Entry>> legacy_entries(const LegacyFolders& folders) {
    std::vector<Entry> out;
    std::error_code error;
    if (!folders.graphics_bake.empty() && fs::is_directory(fs::status(folders.graphics_bake, error))) {
        // Old runs carry no leases: while another instance may read them,
        // none is removed.
        const bool other = other_instance_running(folders.ps_program);
        auto runs = children(folders.graphics_bake);
        if (!runs) return std::unexpected(runs.error());
        for (const fs::path& run : *runs) {
            if (!is_real_directory(run)) continue;
            auto entry = graphic_entry(run, true);
            if (!entry) return std::unexpected(entry.error());
            if (!*entry) continue;
            if (other) (*entry)->is_protected = true;
            out.push_back(std::move(**entry));
        }
    }
    if (folders.frame_cache.empty() || !fs::is_directory(fs::status(folders.frame_cache, error))) return out;
    auto leaves = frame_leaves_at(folders.frame_cache);
    if (!leaves) return std::unexpected(leaves.error());
    for (const fs::path& leaf : *leaves) {
        const fs::path one[] = {leaf};
        auto entries = frame_entries(one);
        if (!entries) return std::unexpected(entries.error());
        auto live = open_lock_file(leaf / kLeafLiveName);
        if (!live) return std::unexpected(live.error());
        auto lock = open_lock_file(leaf / kLeafLockName);
        if (!lock) return std::unexpected(lock.error());
        bool in_use = !try_lock_exclusive(live->get(), leaf / kLeafLiveName).value_or(false);
        if (!in_use) in_use = !try_lock_exclusive(lock->get(), leaf / kLeafLockName).value_or(false);
        for (Entry& entry : *entries) {
            entry.legacy = true;
            if (in_use) entry.is_protected = true;
            out.push_back(std::move(entry));
        }
    }
    return out;
}

CacheResult<SweepResult> sweep(std::span<const fs::path> roots, std::uint64_t max_bytes, std::uint32_t unused_days,
                               bool force, const LegacyFolders& legacy) {
    const std::uint64_t current = now();
    const bool clock_usable = current != 0;
    std::vector<Entry> entries;
    for (const fs::path& root : roots) {
        if (!owned(root)) continue;
        const fs::path lock_path = root / kMaintenanceLockName;
        auto maintenance = open_lock_file(lock_path);
        if (!maintenance) return std::unexpected(maintenance.error());
        // Another process sweeping this root: leave it to that one.
        if (!try_lock_exclusive(maintenance->get(), lock_path).value_or(false)) continue;
        auto scanned = scan(root);
        if (!scanned) return std::unexpected(scanned.error());
        auto leaves = frame_leaves(root);
        if (!leaves) return std::unexpected(leaves.error());
        for (const fs::path& leaf : *leaves) {
            auto unlocked = free_now(leaf / kLeafLockName);
            if (!unlocked) return std::unexpected(unlocked.error());
            if (*unlocked) continue;
            for (Entry& entry : *scanned) {
                if (!entry.graphic && entry.path.parent_path() == leaf) entry.is_protected = true;
            }
        }
        entries.insert(entries.end(), std::make_move_iterator(scanned->begin()), std::make_move_iterator(scanned->end()));
    }
    auto old = legacy_entries(legacy);
    if (!old) return std::unexpected(old.error());
    entries.insert(entries.end(), std::make_move_iterator(old->begin()), std::make_move_iterator(old->end()));

    std::uint64_t total = 0;
    for (const Entry& entry : entries) total += entry.bytes;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.last_used < b.last_used; });
    const std::uint64_t span = static_cast<std::uint64_t>(unused_days) * 86400u;
    const std::uint64_t cutoff = current > span ? current - span : 0;

    SweepResult result;
    for (const Entry& entry : entries) {
        if (entry.is_protected) continue;
        if (total <= max_bytes && !force && (entry.last_used >= cutoff || !clock_usable)) continue;

        Guards guards;
        bool stays = false;
        const auto guard = [&](const fs::path& file) -> CacheResult<void> {
            if (stays) return {};
            auto taken = take_guard(guards, file);
            if (!taken) return std::unexpected(taken.error());
            if (*taken == GuardOutcome::stays) stays = true;
            return {};
        };
        if (!entry.graphic) {
            const fs::path leaf = entry.path.parent_path();
            if (!reads_exactly(leaf / kLeafMarkerName, kLeafMarkerContent)) continue;
            if (entry.legacy) {
                if (auto g = guard(leaf / kLeafLiveName); !g) return std::unexpected(g.error());
            }
            if (auto g = guard(leaf / kLeafLockName); !g) return std::unexpected(g.error());
        } else if (auto g = guard(entry.path / kRunLiveName); !g) {
            return std::unexpected(g.error());
        }
        if (stays) continue;

        std::error_code error;
        bool gone = false;
        if (!entry.graphic) {
            auto st = lstat_of(entry.path);
            if (!st || !S_ISREG(st->st_mode)) continue;
            if (!fs::remove(entry.path, error) && !error) gone = true;
        } else {
            auto again = graphic_metadata(entry.path, entry.legacy);
            if (!again) return std::unexpected(again.error());
            if (!*again) continue;
            if ((*again)->is_protected || ((*again)->last_used > entry.last_used && !force)) continue;
            if (fs::remove_all(entry.path, error) == 0 && !error) gone = true;
        }
        if (error == std::errc::no_such_file_or_directory) {
            error.clear();
            gone = true;
        }
        if (error) {
            log::warn(kLogTarget, "cache deletion failed", {{"error", error.message()}, {"path", entry.path.string()}});
            ++result.failed_removals;
            continue;
        }
        total = total > entry.bytes ? total - entry.bytes : 0;
        if (!gone) result.removed_bytes += entry.bytes;
    }
    return result;
}

}  // namespace tavik::runtime_cache

#include "persistence/dirs.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/hash.hpp"
#include "utils/lock_ext.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockFolderName = "tavik-workspace-locks";
constexpr auto kWaitBudget = std::chrono::seconds(5);
constexpr auto kRetryInterval = std::chrono::milliseconds(80);
constexpr std::string_view kSameProcessReason =
    "This Tavik process is updating this project. Wait for the current operation to finish, "
    "then try again.";
constexpr std::string_view kGenericHolder = "Another Tavik process";

// The roots this process holds. The mutex is held across the file-lock
// attempt and the update of the set (and across unlock and removal), so a
// concurrent attempt in this process always sees the two agree.
struct LocalRoots {
    utils::NamedMutex mutex{"local lifecycle roots"};
    std::set<fs::path> roots;  // guarded by mutex
};

LocalRoots& local_lifecycle_roots() {
    // Never destroyed: a lock may still be released while statics go away.
    static auto* roots = new LocalRoots;
    return *roots;
}

std::string os_message(int err) { return std::generic_category().message(err); }

std::string error_detail(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    if (const auto* full = error.as<error_kind::DiskFull>()) return full->detail;
    return error.to_string();
}

Result<fs::path> canonical_root(const fs::path& root) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) {
        return std::unexpected(TavikError::io(
            fmt::format("resolve project lifecycle root {}: {}", root.string(), ec.message())));
    }
    return canonical;
}

Result<fs::path> lock_folder() {
    auto base = utils::runtime_dir();
    auto created = base ? utils::ensure_private_dir(*base / kLockFolderName) : base;
    if (!created) {
        return std::unexpected(TavikError::io(
            fmt::format("create lifecycle lock directory: {}", error_detail(created.error()))));
    }
    return created;
}

struct LockLocation {
    fs::path root;  // canonical
    fs::path file;
};

Result<LockLocation> locate(const fs::path& root) {
    auto canonical = canonical_root(root);
    if (!canonical) return std::unexpected(canonical.error());
    auto folder = lock_folder();
    if (!folder) return std::unexpected(folder.error());
    fs::path file = *folder / (utils::sha256_hex(canonical->native()) + ".lock");
    return LockLocation{std::move(*canonical), std::move(file)};
}


void write_holder_pid(int fd) {
    // Best effort: the content only names the holder in others' messages.
    if (::ftruncate(fd, 0) != 0) return;
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    std::string text = fmt::format("pid={}", ::getpid());
    [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

TavikError same_process_rejection() { return TavikError::edit_rejected(std::string(kSameProcessReason)); }

}  // namespace

WorkspaceLifecycleLock::WorkspaceLifecycleLock(WorkspaceLifecycleLock&& other) noexcept
    : root_(std::move(other.root_)), fd_(std::exchange(other.fd_, -1)) {}

WorkspaceLifecycleLock& WorkspaceLifecycleLock::operator=(WorkspaceLifecycleLock&& other) noexcept {
    if (this != &other) {
        release();
        root_ = std::move(other.root_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WorkspaceLifecycleLock::~WorkspaceLifecycleLock() { release(); }

void WorkspaceLifecycleLock::release() {
    if (fd_ < 0) return;
    {
        auto& local = local_lifecycle_roots();
        auto guard = local.mutex.lock_or_poison();
        ::flock(fd_, LOCK_UN);  // a failure changes nothing: closing ends the lock too
        local.roots.erase(root_);
    }
    ::close(std::exchange(fd_, -1));
}

Result<fs::path> workspace_lock_file_path(const fs::path& root) {
    auto where = locate(root);
    if (!where) return std::unexpected(where.error());
    return std::move(where->file);
}

Result<std::optional<WorkspaceLifecycleLock>> try_workspace_lifecycle_lock(const fs::path& root) {
    auto where = locate(root);
    if (!where) return std::unexpected(where.error());

    // The lock folder is private to this user, so the file is created 0600
    // and a symbolic link in its place is refused rather than followed.
    utils::UniqueFd file(::open(where->file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        int err = errno;
        return std::unexpected(
            TavikError::io(fmt::format("open lifecycle lock: {}", os_message(err))));
    }

    auto& local = local_lifecycle_roots();
    auto guard = local.mutex.lock_or_poison();
    int rc = 0;
    do {
        rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        local.roots.insert(where->root);
        write_holder_pid(file.get());
        return WorkspaceLifecycleLock(std::move(where->root), file.release());
    }
    int err = errno;
    if (err != EWOULDBLOCK) {
        return std::unexpected(
            TavikError::io(fmt::format("lock project lifecycle: {}", os_message(err))));
    }
    if (local.roots.contains(where->root)) {
        return std::optional<WorkspaceLifecycleLock>{};
    }
    std::string label = lock_holder_label(where->file);
    return std::unexpected(TavikError::edit_rejected(fmt::format(
        "{} is creating or recovering this project. Close that window (or wait for it to finish), "
        "then try again.",
        label)));
}

std::string lock_holder_label(const fs::path& lock_file) {
    utils::UniqueFd file(::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::string(kGenericHolder);
    // A lock file holds "pid=N"; anything longer is not one of ours.
    char buffer[256];
    ssize_t n = 0;
    do {
        n = ::read(file.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::string(kGenericHolder);

    std::string_view content = trim(std::string_view(buffer, static_cast<size_t>(n)));
    if (!content.starts_with("pid=")) return std::string(kGenericHolder);
    std::string_view pid = content.substr(4);
    if (pid.empty()) return std::string(kGenericHolder);
    if (auto number = parse_u32(pid); number && *number == static_cast<std::uint32_t>(::getpid())) {
        return std::string(kGenericHolder);
    }
    return fmt::format("Another Tavik window (process {})", pid);
}

Result<WorkspaceLifecycleLock> acquire_workspace_lifecycle_lock(const fs::path& root) {
    auto attempt = try_workspace_lifecycle_lock(root);
    if (!attempt) return std::unexpected(attempt.error());
    if (!*attempt) return std::unexpected(same_process_rejection());
    return std::move(**attempt);
}

runtime::Task<Result<WorkspaceLifecycleLock>> acquire_workspace_lifecycle_lock_waiting(fs::path root) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
    for (;;) {
        // Canonicalising and opening touch the file system: off the async pool.
        auto attempt =
            co_await runtime::spawn_blocking([&root] { return try_workspace_lifecycle_lock(root); });
        if (!attempt) co_return std::unexpected(attempt.error());
        if (*attempt) co_return std::move(**attempt);
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return std::unexpected(same_process_rejection());
        }
        co_await runtime::sleep_for(kRetryInterval);
    }
}

Result<std::vector<fs::path>> canonical_lock_order(std::span<const fs::path> roots) {
    std::vector<fs::path> order;
    order.reserve(roots.size());
    for (const auto& root : roots) {
        auto canonical = canonical_root(root);
        if (!canonical) return std::unexpected(canonical.error());
        order.push_back(std::move(*canonical));
    }
    // path's ordering compares component by component ("a/b" before "a-b").
    std::ranges::sort(order);
    order.erase(std::unique(order.begin(), order.end()), order.end());
    return order;
}

Result<std::vector<WorkspaceLifecycleLock>> acquire_workspace_lifecycle_locks(
    std::span<const fs::path> roots) {
    auto order = canonical_lock_order(roots);
    if (!order) return std::unexpected(order.error());
    std::vector<WorkspaceLifecycleLock> held;
    held.reserve(order->size());
    for (const auto& root : *order) {
        auto lock = acquire_workspace_lifecycle_lock(root);
        if (!lock) return std::unexpected(lock.error());  // `held` releases the rest
        held.push_back(std::move(*lock));
    }
    return held;
}

runtime::Task<Result<std::vector<WorkspaceLifecycleLock>>>
acquire_workspace_lifecycle_locks_waiting(std::vector<fs::path> roots) {
    auto order = co_await runtime::spawn_blocking([&roots] { return canonical_lock_order(roots); });
    if (!order) co_return std::unexpected(order.error());
    std::vector<WorkspaceLifecycleLock> held;
    held.reserve(order->size());
    for (auto& root : *order) {
        auto lock = co_await acquire_workspace_lifecycle_lock_waiting(std::move(root));
        if (!lock) co_return std::unexpected(lock.error());
        held.push_back(std::move(*lock));
    }
    co_return held;
}

Result<std::reference_wrapper<const WorkspaceLifecycleLock>> lifecycle_lock_for(
    std::span<const WorkspaceLifecycleLock> locks, const fs::path& root) {
    auto canonical = canonical_root(root);
    if (!canonical) return std::unexpected(canonical.error());
    auto found = std::ranges::find(locks, *canonical, &WorkspaceLifecycleLock::root);
    if (found == locks.end()) {
        return std::unexpected(
            TavikError::io(fmt::format("no lifecycle lock held for {}", canonical->string())));
    }
    return std::cref(*found);
}

}  // namespace tavik::commands::project

#include "state/auto_save/restore_transaction.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

Result<bool> restore_artifacts_exist(const std::filesystem::path& root) {
    constexpr std::string_view kPrefix = ".tavik.restore-";
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    if (ec) return std::unexpected(TavikError::io(fmt::format("inspect restore artifacts: {}", ec.message())));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = utils::lossy_utf8(it->path().filename().native());
        if (name.size() >= kPrefix.size() && name.starts_with(kPrefix)) return true;
    }
    if (ec) return std::unexpected(TavikError::io(fmt::format("inspect restore artifact: {}", ec.message())));
    return false;
}

Result<WorkspaceLifecycleLock> prepare_sidecar_creation(const std::filesystem::path& root) {
    auto held = acquire_workspace_lifecycle_lock(root);
    if (!held) return std::unexpected(std::move(held.error()));
    WorkspaceLifecycleLock lock = std::move(*held);
    if (auto recovered = auto_save::recover_interrupted_restore_locked(root, lock); !recovered) {
        return std::unexpected(std::move(recovered.error()));
    }
    auto leftovers = restore_artifacts_exist(root);
    if (!leftovers) return std::unexpected(std::move(leftovers.error()));
    if (*leftovers) {
        return std::unexpected(TavikError(error_kind::ProjectCorrupted{fmt::format(
            "Tavik found an unfinished project recovery at {}. New project creation was blocked so the "
            "recovery data stays intact.",
            root.string())}));
    }
    return lock;
}

runtime::Task<Result<void>> require_empty_workspace_target_locked(std::filesystem::path target,
                                                                  const WorkspaceLifecycleLock& lock) {
    auto inspect = [&target, &lock]() -> Result<void> {
        if (auto recovered = auto_save::recover_interrupted_restore_locked(target, lock); !recovered) {
            return std::unexpected(std::move(recovered.error()));
        }
        const auto inspect_error = [&target](const std::string& why) {
            return TavikError::io(
                fmt::format("inspect Save As destination {}: {}", utils::lossy_utf8(target.native()), why));
        };
        std::error_code ec;
        const auto sidecar = std::filesystem::symlink_status(target / ".tavik", ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(inspect_error(ec.message()));
        bool occupied = !ec && std::filesystem::exists(sidecar);
        if (!occupied) {
            auto leftovers = restore_artifacts_exist(target);
            if (!leftovers) {
                const auto* io = leftovers.error().as<error_kind::Io>();
                return std::unexpected(inspect_error(io ? io->text : leftovers.error().to_string()));
            }
            occupied = *leftovers;
        }
        if (occupied) {
            return std::unexpected(TavikError::edit_rejected(fmt::format(
                "The destination {} already contains Tavik project or recovery data. Choose an empty folder so "
                "the existing project is preserved.",
                utils::lossy_utf8(target.native()))));
        }
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(inspect));
}

namespace {

constexpr std::string_view kSidecarReadme =
    "This is Tavik's internal directory. Do not modify or delete.\n"
    "See: https://tavik.app/docs/project-structure\n";

bool is_plain_kind(const std::filesystem::path& path, std::filesystem::file_type kind) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == kind && !ec;
}

}  // namespace

TavikError missing_project_entry_error(const std::filesystem::path& root) {
    return TavikError(error_kind::ProjectCorrupted{fmt::format(
        "Tavik found existing project data at {}, but .tavik/project.tavik is missing or unreadable. "
        "New project creation was blocked to preserve your work. Restore from autosave or project "
        "history before making changes.",
        root.string())});
}

std::filesystem::path ai_studio_media_root(const std::filesystem::path& root) {
    return root / ".tavik" / "ai-studio" / "media";
}

std::filesystem::path agent_chat_media_root(const std::filesystem::path& root) {
    return root / ".tavik" / "agent" / "chat-media";
}

ProjectDirectory project_directory_for(const std::filesystem::path& root) {
    std::filesystem::path sidecar = root / ".tavik";
    std::filesystem::path entry = sidecar / "project.tavik";
    return ProjectDirectory{root, std::move(sidecar), std::move(entry)};
}

bool is_project_directory(const std::filesystem::path& root) {
    const ProjectDirectory paths = project_directory_for(root);
    return is_plain_kind(paths.sidecar, std::filesystem::file_type::directory) &&
           is_plain_kind(paths.entry, std::filesystem::file_type::regular);
}

Result<void> populate_sidecar(const ProjectDirectory& paths) {
    for (std::string_view name : {"assets-meta", "cache", "autosave"}) {
        std::error_code ec;
        std::filesystem::create_directories(paths.sidecar / name, ec);
        if (ec) return std::unexpected(TavikError::io(os_error_text(ec.value())));
    }
    const std::filesystem::path readme = paths.sidecar / "README.txt";
    std::error_code probe;
    (void)std::filesystem::status(readme, probe);
    if (probe) {
        std::ofstream out(readme, std::ios::binary | std::ios::trunc);
        out << kSidecarReadme;
        out.flush();
        if (!out) {
            const int err = errno;
            return std::unexpected(TavikError::io(err != 0 ? os_error_text(err) : std::string("write failed")));
        }
    }
    // The name's leading dot already hides the sidecar in Linux file
    // managers, so nothing like the Finder's hidden flag is set.
    return {};
}

runtime::Task<Result<CreatedSidecar>> create_sidecar(std::filesystem::path root) {
    auto work = [root = std::move(root)]() -> Result<CreatedSidecar> {
        auto lock = prepare_sidecar_creation(root);
        if (!lock) return std::unexpected(std::move(lock.error()));
        ProjectDirectory paths = project_directory_for(root);
        if (::mkdir(paths.sidecar.c_str(), 0777) != 0) {
            const int err = errno;
            if (err == EEXIST) {
                if (is_project_directory(root)) {
                    return std::unexpected(TavikError(error_kind::AlreadyTavikProject{root.string()}));
                }
                return std::unexpected(missing_project_entry_error(root));
            }
            return std::unexpected(TavikError::io(os_error_text(err)));
        }
        if (auto filled = populate_sidecar(paths); !filled) {
            std::error_code removal;
            std::filesystem::remove_all(paths.sidecar, removal);
            return std::unexpected(std::move(filled.error()));
        }
        return CreatedSidecar{std::move(*lock), std::move(paths)};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::project

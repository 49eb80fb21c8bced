#pragma once
// The files beside projects.sqlite3: the repository lock file, and the
// compacted copy or pre-compaction backup a missing database is restored
// from.
//
// Each open repository holds a shared `flock` on "<db>.maintenance.lock" for
// its whole life; restoring or creating a missing database file takes the
// exclusive lock, so it never runs while any repository is open.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "state/local_project_repository/sqlite.hpp"

namespace tavik::state::local_project_repository {

// The open lock file; closing it releases the lock.
class RepositoryLockFile {
public:
    RepositoryLockFile() = default;
    explicit RepositoryLockFile(int fd) : fd_(fd) {}
    RepositoryLockFile(RepositoryLockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RepositoryLockFile& operator=(RepositoryLockFile&& other) noexcept;
    ~RepositoryLockFile();

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// "<file name>.<suffix>" beside `database`.
sqlite::Result<std::filesystem::path> sibling(const std::filesystem::path& database, std::string_view suffix);
// Forces the folder holding `path` to stable storage.
sqlite::Result<> sync_parent(const std::filesystem::path& path);
RepositoryError location_error(const std::error_code& error);

// Takes the shared lock; a missing database is first restored from a sound
// "compacting" or "pre-compaction.bak" file, else created empty (mode 0600).
sqlite::Result<RepositoryLockFile> acquire_repository_lock(const std::filesystem::path& database);

// True when the file opens read-only and passes `PRAGMA quick_check`.
bool passes_quick_check(const std::filesystem::path& file);

}  // namespace tavik::state::local_project_repository

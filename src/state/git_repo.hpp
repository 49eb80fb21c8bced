#pragma once
// The history store of an open project: a git repository whose working tree
// is the project's managed `.tavik` folder and which versions only the
// project documents. The project domain keeps a shared handle on it while
// the project is open.
//
// Every call is blocking file and repository work; callers on the run time
// reach it through the blocking pool. Two locks guard it: the in-process
// repository lock, waited for, and the project's cross-process workspace
// lock, only ever tried, taken after the repository lock by every change.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "state/git_repo/types.hpp"

struct git_repository;

namespace tavik::commands::project {
class WorkspaceLifecycleLock;
}

namespace tavik::state {

// The clocks the pruning pass reads: the monotonic one spaces the passes,
// the wall clock ages loose object files against their modification times.
struct HistoryClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::chrono::system_clock::time_point()> wall;

    static HistoryClock system();
};

class GitRepo {
public:
    // Holds the repository lock; the repository is used only through it.
    class RepoGuard {
    public:
        RepoGuard(RepoGuard&&) noexcept = default;
        RepoGuard(const RepoGuard&) = delete;
        RepoGuard& operator=(const RepoGuard&) = delete;
        RepoGuard& operator=(RepoGuard&&) = delete;
        ~RepoGuard();

        git_repository* repo() const { return repo_; }

    private:
        friend class GitRepo;
        RepoGuard(GitRepo& owner, std::unique_lock<std::mutex> lock);

        GitRepo* owner_;
        std::unique_lock<std::mutex> lock_;
        git_repository* repo_;
        int exceptions_;
    };

    // Opens the store of `managed_folder` (creating folder, ignore file,
    // repository and first commit as needed) and puts back AI studio files
    // that history still holds.
    static Result<std::shared_ptr<GitRepo>> open_or_init(const std::filesystem::path& managed_folder,
                                                         HistoryClock clock = HistoryClock::system());
    // As `open_or_init`, for a caller that already holds the lifecycle lock
    // of the folder that holds `managed_folder` (a save into a new folder
    // opens its store before it writes the files).
    static Result<std::shared_ptr<GitRepo>> open_or_init_locked(
        const std::filesystem::path& managed_folder, const commands::project::WorkspaceLifecycleLock& held,
        HistoryClock clock = HistoryClock::system());

    GitRepo(const GitRepo&) = delete;
    GitRepo& operator=(const GitRepo&) = delete;
    ~GitRepo();

    const std::filesystem::path& path() const { return path_; }
    const std::string& main_branch() const { return main_branch_; }

    // None when no versioned file changed.
    Result<std::optional<CommitRecord>> commit_changes(std::string_view message, CommitKind kind);
    // Replaces HEAD's commit, keeping its kind, then forgets the replaced
    // commit and prunes when a pass is due.
    Result<CommitRecord> amend_last(std::string_view message);
    // As `amend_last` while HEAD is the commit `head_id` (40 hex digits);
    // none, with nothing changed, when HEAD is another commit.
    Result<std::optional<CommitRecord>> amend_if_head(std::string_view message, std::string_view head_id);
    Result<std::string> read_head_blob(std::string_view relative_path);
    Result<std::string> detect_main_branch();
    Result<void> create_initial_commit_if_empty();

    Result<RepoGuard> lock_repo();
    Result<commands::project::WorkspaceLifecycleLock> acquire_mutation_lock() const;

    // A run of failed commits is told to the user once: true for the first
    // failure after a success (or since opening), false for the ones after it.
    bool note_commit_failed();
    void note_commit_succeeded();

    // Folds the two reflog entries that name the replaced commit into one.
    // Needs the repository lock; failures are logged.
    void forget_replaced(git_repository* repo, std::string_view replaced_id);
    // At most once a minute, deletes the loose objects nothing reaches that
    // are older than the grace period. Needs the repository lock; failures
    // are logged.
    void prune_if_due(git_repository* repo);

    // --- Branches -----------------------------------------------------------
    Result<std::string> current_branch();
    Result<std::vector<BranchSummary>> branch_list();
    Result<std::vector<BranchDiffFile>> branch_diff(std::string_view branch);
    Result<std::string> branch_file(std::string_view branch, std::string_view relative_path);
    Result<void> branch_create(std::string_view name, std::optional<std::string_view> base_id);
    Result<void> branch_delete(std::string_view name);
    Result<void> branch_switch(std::string_view name);
    Result<std::string> merge_ff(std::string_view source, std::string_view target);
    Result<void> record_agent_branch_session(std::string_view branch, std::string_view session_id);
    Result<std::optional<std::string>> pending_agent_branch(std::string_view session_id);

private:
    GitRepo(std::filesystem::path path, git_repository* repo, HistoryClock clock);
    Result<std::optional<CommitRecord>> amend_head(std::string_view message,
                                                   std::optional<std::string_view> expected_head);

    std::filesystem::path path_;
    std::string main_branch_;
    std::mutex repo_mutex_;
    bool repo_poisoned_ = false;  // guarded by repo_mutex_
    git_repository* repo_;        // guarded by repo_mutex_
    HistoryClock clock_;
    std::mutex prune_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_prune_;  // guarded by prune_mutex_
    std::atomic<bool> failure_reported_{false};
};

// Stages and commits the versioned files on HEAD's branch; the caller holds
// the repository lock and the workspace lock.
Result<std::optional<CommitRecord>> commit_changes_locked(git_repository* repo, std::string_view message,
                                                          CommitKind kind);

// HEAD's branch when it is a candidate, else the only candidate, else none.
std::optional<std::string> select_owned_branch(const std::optional<std::string>& head,
                                               const std::vector<std::string>& candidates);

// The blocking tasks behind applying and discarding a variation.
Result<void> variations_apply(GitRepo& store, std::string_view branch,
                              std::optional<std::string_view> intent_id);
Result<void> variations_discard(GitRepo& store, std::string_view branch);

}  // namespace tavik::state

#include "state/git_repo.hpp"

#include <exception>
#include <mutex>

#include "persistence/dirs.hpp"
#include "state/git_repo/garbage.hpp"
#include "state/git_repo/helpers.hpp"
#include "state/git_repo/stale_locks.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::state {

namespace fs = std::filesystem;
using namespace git_detail;

namespace {

constexpr std::string_view kTarget = "tavik_app_lib::state::git_repo";

void clear_stale_locks(const fs::path& git_dir) {
    for (const fs::path& stale : remove_stale_git_locks(git_dir)) {
        log::warn(kTarget, "removed a lock file a stopped process left in the history store",
                  {{"file", utils::lossy_utf8(stale.native())}});
    }
}

void ensure_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

Result<std::string> detect_main_branch_locked(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) < 0) return git_failure();
    ReferencePtr owned_head(head);
    const char* raw = git_reference_shorthand(head);
    const std::string shorthand = raw != nullptr ? raw : "";
    if (!is_utf8(shorthand)) return std::unexpected(versioning("HEAD shorthand is not utf8"));
    if (!shorthand.starts_with("ai/")) return shorthand;

    for (const char* preferred : {"main", "master"}) {
        git_reference* found = nullptr;
        if (git_branch_lookup(&found, repo, preferred, GIT_BRANCH_LOCAL) == 0) {
            git_reference_free(found);
            return std::string(preferred);
        }
    }
    git_branch_iterator* iterator = nullptr;
    if (git_branch_iterator_new(&iterator, repo, GIT_BRANCH_LOCAL) < 0) return git_failure();
    BranchIteratorPtr owned_iterator(iterator);
    while (true) {
        git_reference* branch = nullptr;
        git_branch_t type;
        const int next = git_branch_next(&branch, &type, iterator);
        if (next == GIT_ITEROVER) break;
        if (next < 0) return git_failure();
        ReferencePtr owned_branch(branch);
        const char* name = nullptr;
        if (git_branch_name(&name, branch) < 0) return git_failure();
        const std::string_view text = name;
        if (is_utf8(text) && !text.starts_with("ai/")) return std::string(text);
    }
    return shorthand;
}

Result<TreePtr> stage_and_write_tree(git_repository* repo) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) < 0) return git_failure();
    IndexPtr index(raw_index);
    if (auto staged = stage_versioned_files(index.get()); !staged) return std::unexpected(staged.error());
    if (git_index_write(index.get()) < 0) return git_failure();
    git_oid tree_id;
    if (git_index_write_tree(&tree_id, index.get()) < 0) return git_failure();
    git_tree* tree = nullptr;
    if (git_tree_lookup(&tree, repo, &tree_id) < 0) return git_failure();
    return TreePtr(tree);
}

Result<TreePtr> tree_of(const git_commit* commit) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) < 0) return git_failure();
    return TreePtr(tree);
}

}  // namespace

HistoryClock HistoryClock::system() {
    return HistoryClock{[] { return std::chrono::steady_clock::now(); },
                        [] { return std::chrono::system_clock::now(); }};
}

GitRepo::RepoGuard::RepoGuard(GitRepo& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), repo_(owner.repo_), exceptions_(std::uncaught_exceptions()) {}

GitRepo::RepoGuard::~RepoGuard() {
    // A holder that leaves by an exception may have left the repository
    // half-changed; later callers are refused rather than build on it.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->repo_poisoned_ = true;
}

GitRepo::GitRepo(fs::path path, git_repository* repo, HistoryClock clock)
    : path_(std::move(path)), repo_(repo), clock_(std::move(clock)) {}

GitRepo::~GitRepo() { git_repository_free(repo_); }

Result<std::shared_ptr<GitRepo>> GitRepo::open_or_init(const fs::path& managed_folder, HistoryClock clock) {
    auto root = workspace_root_of(managed_folder);
    if (!root) return std::unexpected(root.error());
    auto workspace_lock = commands::project::acquire_workspace_lifecycle_lock(*root);
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    return open_or_init_locked(managed_folder, *workspace_lock, std::move(clock));
}

Result<std::shared_ptr<GitRepo>> GitRepo::open_or_init_locked(const fs::path& managed_folder,
                                                              const commands::project::WorkspaceLifecycleLock& held,
                                                              HistoryClock clock) {
    ensure_libgit2();
    auto root = workspace_root_of(managed_folder);
    if (!root) return std::unexpected(root.error());
    // The lock proves only its own folder: a store elsewhere is refused
    // rather than changed without the lock of the folder that holds it.
    std::error_code error;
    const fs::path canonical_root = fs::weakly_canonical(*root, error);
    if (error || canonical_root != held.root()) {
        return std::unexpected(versioning("history store is not inside the locked project folder"));
    }

    fs::create_directories(managed_folder, error);
    if (error) return std::unexpected(io_to_versioning(error));
    if (auto ignore = ensure_gitignore(managed_folder); !ignore) return std::unexpected(ignore.error());

    // Only the store's own `.git` is opened: no search upwards, so a project
    // kept inside somebody's repository never commits into theirs.
    git_repository* raw = nullptr;
    const fs::path dot_git = managed_folder / ".git";
    const auto entry = fs::symlink_status(dot_git, error);
    int opened = 0;
    if (!error && entry.type() != fs::file_type::not_found) {
        const fs::path target = entry.type() == fs::file_type::directory ? dot_git : managed_folder;
        opened = git_repository_open_ext(&raw, target.c_str(),
                                         GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT, nullptr);
        if (opened < 0 && target != managed_folder) {
            opened = git_repository_open_ext(&raw, managed_folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
        }
    } else {
        opened = git_repository_init(&raw, managed_folder.c_str(), 0);
    }
    if (opened < 0) return git_failure();

    std::shared_ptr<GitRepo> store(new GitRepo(managed_folder, raw, std::move(clock)));
    // `held` keeps every other writer out, as at each commit.
    clear_stale_locks(managed_folder / ".git");
    if (auto initial = store->create_initial_commit_if_empty(); !initial) return std::unexpected(initial.error());
    auto main = store->detect_main_branch();
    if (!main) return std::unexpected(main.error());
    store->main_branch_ = std::move(*main);

    auto guard = store->lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto restored = git_detail::restore_graph_artifacts_from_reflog(guard->repo(), managed_folder);
    if (!restored) return std::unexpected(restored.error());
    if (*restored > 0) {
        log::warn(kTarget, "recovered AI Studio artifacts from internal Git history",
                  {{"restored", std::to_string(*restored)}});
    }
    return store;
}

Result<GitRepo::RepoGuard> GitRepo::lock_repo() {
    std::unique_lock lock(repo_mutex_);
    if (repo_poisoned_) return std::unexpected(versioning("git repo mutex poisoned"));
    return RepoGuard(*this, std::move(lock));
}

Result<commands::project::WorkspaceLifecycleLock> GitRepo::acquire_mutation_lock() const {
    auto root = workspace_root_of(path_);
    if (!root) return std::unexpected(root.error());
    auto held = commands::project::acquire_workspace_lifecycle_lock(*root);
    if (!held) return held;
    // With the project's lock held no live writer is inside the store: a
    // lock file now is what a killed one left, and would block this write.
    clear_stale_locks(path_ / ".git");
    return held;
}

bool GitRepo::note_commit_failed() { return !failure_reported_.exchange(true); }

void GitRepo::note_commit_succeeded() { failure_reported_.store(false); }

Result<void> GitRepo::create_initial_commit_if_empty() {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    git_repository* repo = guard->repo();
    const int empty = git_repository_is_empty(repo);
    if (empty < 0) return git_failure();
    if (empty == 0) return {};
    auto signature = pinned_signature();
    if (!signature) return std::unexpected(signature.error());
    auto tree = stage_and_write_tree(repo);
    if (!tree) return std::unexpected(tree.error());
    const std::string message = commit_message_with_trailer("Initial commit", CommitKind::Initial);
    git_oid id;
    if (git_commit_create(&id, repo, "HEAD", signature->get(), signature->get(), nullptr, message.c_str(),
                          tree->get(), 0, nullptr) < 0) {
        return git_failure();
    }
    return {};
}

Result<std::string> GitRepo::detect_main_branch() {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    return detect_main_branch_locked(guard->repo());
}

Result<std::optional<CommitRecord>> commit_changes_locked(git_repository* repo, std::string_view message,
                                                          CommitKind kind) {
    auto tree = stage_and_write_tree(repo);
    if (!tree) return std::unexpected(tree.error());
    auto parent = head_commit(repo);
    if (!parent) return std::unexpected(parent.error());
    if (git_oid_equal(git_commit_tree_id(parent->get()), git_tree_id(tree->get())) != 0) {
        return std::optional<CommitRecord>{};
    }
    auto signature = pinned_signature();
    if (!signature) return std::unexpected(signature.error());
    const std::string full = commit_message_with_trailer(message, kind);
    const git_commit* parents[] = {parent->get()};
    git_oid id;
    if (git_commit_create(&id, repo, "HEAD", signature->get(), signature->get(), nullptr, full.c_str(),
                          tree->get(), 1, parents) < 0) {
        return git_failure();
    }
    git_commit* made = nullptr;
    if (git_commit_lookup(&made, repo, &id) < 0) return git_failure();
    CommitPtr owned(made);
    auto parent_tree = tree_of(parent->get());
    if (!parent_tree) return std::unexpected(parent_tree.error());
    auto record = build_record(repo, made, parent_tree->get());
    if (!record) return std::unexpected(record.error());
    return std::optional<CommitRecord>(std::move(*record));
}

Result<std::optional<CommitRecord>> GitRepo::commit_changes(std::string_view message, CommitKind kind) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    return commit_changes_locked(guard->repo(), message, kind);
}

Result<CommitRecord> GitRepo::amend_last(std::string_view message) {
    auto amended = amend_head(message, std::nullopt);
    if (!amended) return std::unexpected(std::move(amended.error()));
    return std::move(**amended);
}

Result<std::optional<CommitRecord>> GitRepo::amend_if_head(std::string_view message, std::string_view head_id) {
    return amend_head(message, head_id);
}

Result<std::optional<CommitRecord>> GitRepo::amend_head(std::string_view message,
                                                        std::optional<std::string_view> expected_head) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    git_repository* repo = guard->repo();

    auto replaced = head_commit(repo);
    if (!replaced) return std::unexpected(replaced.error());
    if (expected_head && oid_hex(*git_commit_id(replaced->get())) != *expected_head) {
        return std::optional<CommitRecord>{};
    }
    auto tree = stage_and_write_tree(repo);
    if (!tree) return std::unexpected(tree.error());
    const char* raw_message = git_commit_message(replaced->get());
    const CommitKind kind = CommitKind::parse(raw_message != nullptr ? raw_message : "");
    auto signature = pinned_signature();
    if (!signature) return std::unexpected(signature.error());
    const std::string full = commit_message_with_trailer(message, kind);
    git_oid id;
    if (git_commit_amend(&id, replaced->get(), "HEAD", signature->get(), signature->get(), nullptr, full.c_str(),
                         tree->get()) < 0) {
        return git_failure();
    }
    forget_replaced(repo, oid_hex(*git_commit_id(replaced->get())));
    prune_if_due(repo);

    git_commit* made = nullptr;
    if (git_commit_lookup(&made, repo, &id) < 0) return git_failure();
    CommitPtr owned(made);
    TreePtr parent_tree;
    if (git_commit_parentcount(made) > 0) {
        git_commit* parent = nullptr;
        if (git_commit_parent(&parent, made, 0) < 0) return git_failure();
        CommitPtr owned_parent(parent);
        auto found = tree_of(parent);
        if (!found) return std::unexpected(found.error());
        parent_tree = std::move(*found);
    }
    auto record = build_record(repo, made, parent_tree.get());
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<CommitRecord>(std::move(*record));
}

Result<std::string> GitRepo::read_head_blob(std::string_view relative_path) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    git_repository* repo = guard->repo();
    auto head = head_commit(repo);
    if (!head) return std::unexpected(head.error());
    auto tree = tree_of(head->get());
    if (!tree) return std::unexpected(tree.error());
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree->get(), std::string(relative_path).c_str()) < 0) return git_failure();
    TreeEntryPtr owned_entry(entry);
    git_object* object = nullptr;
    if (git_tree_entry_to_object(&object, repo, entry) < 0) return git_failure();
    ObjectPtr owned_object(object);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object, GIT_OBJECT_BLOB) < 0) return git_failure();
    BlobPtr blob(reinterpret_cast<git_blob*>(peeled));
    const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    return std::string(bytes, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

}  // namespace tavik::state

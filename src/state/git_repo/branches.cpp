// Branch operations of the history store: listing, diffs against the main
// line, single files, and the changes (create, delete, switch, fast-forward).

#include <algorithm>
#include <map>

#include "persistence/dirs.hpp"
#include "state/git_repo.hpp"
#include "state/git_repo/helpers.hpp"
#include "utils/utf8.hpp"

namespace tavik::state {

namespace fs = std::filesystem;
using namespace git_detail;

namespace {

// Where the bytes stop being UTF-8, in the words of a decoding error.
std::string utf8_error_text(std::string_view bytes) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[index]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0) break;
        if (index + length > bytes.size()) {
            return "incomplete utf-8 byte sequence from index " + std::to_string(index);
        }
        if (!is_utf8(bytes.substr(index, length))) break;
        index += length;
    }
    return "invalid utf-8 sequence from index " + std::to_string(index);
}

struct DiffTally {
    std::map<std::string, BranchDiffFile> files;  // byte order of the paths

    BranchDiffFile& entry(const git_diff_delta* delta) {
        auto path = diff_delta_path(delta).value_or(std::string());
        auto [found, inserted] = files.try_emplace(path);
        if (inserted) found->second.path = path;
        return found->second;
    }
};

int tally_file(const git_diff_delta* delta, float /*progress*/, void* payload) {
    if (diff_delta_path(delta)) static_cast<DiffTally*>(payload)->entry(delta);
    return 0;
}

int tally_line(const git_diff_delta* delta, const git_diff_hunk* /*hunk*/, const git_diff_line* line,
               void* payload) {
    auto& file = static_cast<DiffTally*>(payload)->entry(delta);
    if (line->origin == GIT_DIFF_LINE_ADDITION) ++file.additions;
    if (line->origin == GIT_DIFF_LINE_DELETION) ++file.deletions;
    return 0;
}

Result<std::vector<BranchDiffFile>> diff_against(git_repository* repo, std::string_view base_branch,
                                                 std::string_view branch) {
    auto base = branch_tip(repo, base_branch);
    if (!base) return std::unexpected(base.error());
    auto tip = branch_tip(repo, branch);
    if (!tip) return std::unexpected(tip.error());
    git_tree* base_tree = nullptr;
    if (git_commit_tree(&base_tree, base->get()) < 0) return git_failure();
    TreePtr owned_base(base_tree);
    git_tree* tip_tree = nullptr;
    if (git_commit_tree(&tip_tree, tip->get()) < 0) return git_failure();
    TreePtr owned_tip(tip_tree);
    git_diff* raw = nullptr;
    if (git_diff_tree_to_tree(&raw, repo, base_tree, tip_tree, nullptr) < 0) return git_failure();
    DiffPtr diff(raw);
    DiffTally tally;
    if (git_diff_foreach(raw, tally_file, nullptr, nullptr, nullptr, &tally) < 0) return git_failure();
    if (git_diff_foreach(raw, nullptr, nullptr, nullptr, tally_line, &tally) < 0) return git_failure();
    std::vector<BranchDiffFile> files;
    files.reserve(tally.files.size());
    for (auto& [path, file] : tally.files) files.push_back(std::move(file));
    return files;
}

Result<void> checkout_versioned(git_repository* repo, const git_commit* commit) {
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    configure_versioned_checkout(options);
    if (git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options) < 0) return git_failure();
    return {};
}

}  // namespace

Result<std::string> GitRepo::current_branch() {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    git_reference* head = nullptr;
    if (git_repository_head(&head, guard->repo()) < 0) return git_failure();
    ReferencePtr owned(head);
    if (git_reference_is_branch(head) == 0) return std::unexpected(versioning("HEAD is detached"));
    const std::string name = git_reference_shorthand(head);
    if (!is_utf8(name)) return std::unexpected(versioning("HEAD ref name is not utf8"));
    return name;
}

Result<std::vector<BranchSummary>> GitRepo::branch_list() {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    git_branch_iterator* raw = nullptr;
    if (git_branch_iterator_new(&raw, guard->repo(), GIT_BRANCH_LOCAL) < 0) return git_failure();
    BranchIteratorPtr iterator(raw);
    std::vector<BranchSummary> branches;
    while (true) {
        git_reference* branch = nullptr;
        git_branch_t type;
        const int next = git_branch_next(&branch, &type, raw);
        if (next == GIT_ITEROVER) break;
        if (next < 0) return git_failure();
        ReferencePtr owned(branch);
        const char* name = nullptr;
        if (git_branch_name(&name, branch) < 0) return git_failure();
        if (!is_utf8(name)) continue;
        git_object* peeled = nullptr;
        if (git_reference_peel(&peeled, branch, GIT_OBJECT_COMMIT) < 0) return git_failure();
        CommitPtr tip(reinterpret_cast<git_commit*>(peeled));
        branches.push_back(BranchSummary{name, oid_hex(*git_commit_id(tip.get())),
                                         static_cast<std::int64_t>(git_commit_time(tip.get())),
                                         std::string_view(name).starts_with("ai/")});
    }
    std::stable_sort(branches.begin(), branches.end(),
                     [](const BranchSummary& a, const BranchSummary& b) { return a.timestamp > b.timestamp; });
    return branches;
}

Result<std::vector<BranchDiffFile>> GitRepo::branch_diff(std::string_view branch) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    return diff_against(guard->repo(), main_branch_, branch);
}

Result<std::string> GitRepo::branch_file(std::string_view branch, std::string_view relative_path) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    git_repository* repo = guard->repo();
    auto tip = branch_tip(repo, branch);
    if (!tip) return std::unexpected(tip.error());
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, tip->get()) < 0) return git_failure();
    TreePtr tree(raw_tree);
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, raw_tree, std::string(relative_path).c_str()) < 0) return git_failure();
    TreeEntryPtr entry(raw_entry);
    git_object* object = nullptr;
    if (git_tree_entry_to_object(&object, repo, raw_entry) < 0) return git_failure();
    ObjectPtr owned_object(object);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object, GIT_OBJECT_BLOB) < 0) return git_failure();
    BlobPtr blob(reinterpret_cast<git_blob*>(peeled));
    std::string bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                      static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    if (!is_utf8(bytes)) {
        return std::unexpected(versioning(std::string(relative_path) + " on " + std::string(branch) +
                                          " is not utf8: " + utf8_error_text(bytes)));
    }
    return bytes;
}

Result<void> GitRepo::branch_create(std::string_view name, std::optional<std::string_view> base_id) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    git_repository* repo = guard->repo();
    CommitPtr base;
    if (base_id) {
        auto id = parse_oid(*base_id);
        if (!id) return std::unexpected(id.error());
        git_commit* found = nullptr;
        if (git_commit_lookup(&found, repo, &*id) < 0) return git_failure();
        base.reset(found);
    } else {
        // The user's unsaved-to-history state stays on their own branch.
        if (auto checkpoint = commit_changes_locked(repo, "Checkpoint before branch", CommitKind::UserEdit);
            !checkpoint) {
            return std::unexpected(checkpoint.error());
        }
        auto head = head_commit(repo);
        if (!head) return std::unexpected(head.error());
        base = std::move(*head);
    }
    git_reference* created = nullptr;
    if (git_branch_create(&created, repo, std::string(name).c_str(), base.get(), 0) < 0) return git_failure();
    git_reference_free(created);
    return {};
}

Result<void> GitRepo::branch_delete(std::string_view name) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, guard->repo(), std::string(name).c_str(), GIT_BRANCH_LOCAL) < 0) {
        return git_failure();
    }
    ReferencePtr branch(raw);
    if (git_branch_delete(raw) < 0) return git_failure();
    return {};
}

Result<void> GitRepo::branch_switch(std::string_view name) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    git_repository* repo = guard->repo();
    const std::string branch_name(name);
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, repo, branch_name.c_str(), GIT_BRANCH_LOCAL) < 0) return git_failure();
    ReferencePtr branch(raw);
    const std::string full_name = git_reference_name(raw);
    if (!is_utf8(full_name)) return std::unexpected(versioning("branch " + branch_name + " has non-utf8 ref name"));
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, raw, GIT_OBJECT_COMMIT) < 0) {
        return std::unexpected(versioning("branch " + branch_name + " does not point at a commit"));
    }
    CommitPtr commit(reinterpret_cast<git_commit*>(peeled));

    if (const char* workdir = git_repository_workdir(repo)) {
        std::error_code error;
        if (fs::exists(fs::path(workdir) / "project.tavik", error)) {
            git_tree* raw_tree = nullptr;
            if (git_commit_tree(&raw_tree, commit.get()) < 0) return git_failure();
            TreePtr tree(raw_tree);
            if (git_tree_entry_byname(raw_tree, "project.tavik") == nullptr) {
                return std::unexpected(versioning("refusing to switch to branch " + branch_name +
                                                  ": its tree has no project.tavik, and the forced checkout "
                                                  "would delete the workspace documents"));
            }
        }
    }
    if (auto checkout = checkout_versioned(repo, commit.get()); !checkout) return checkout;
    if (git_repository_set_head(repo, full_name.c_str()) < 0) return git_failure();
    return {};
}

Result<std::string> GitRepo::merge_ff(std::string_view source, std::string_view target) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    git_repository* repo = guard->repo();

    auto source_tip = branch_tip(repo, source);
    if (!source_tip) return std::unexpected(source_tip.error());
    const std::string target_ref = "refs/heads/" + std::string(target);
    git_reference* raw_target = nullptr;
    if (git_reference_lookup(&raw_target, repo, target_ref.c_str()) < 0) return git_failure();
    ReferencePtr target_reference(raw_target);
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, raw_target, GIT_OBJECT_COMMIT) < 0) return git_failure();
    CommitPtr target_tip(reinterpret_cast<git_commit*>(peeled));

    const git_oid* source_id = git_commit_id(source_tip->get());
    const git_oid* target_id = git_commit_id(target_tip.get());
    if (git_oid_equal(source_id, target_id) != 0) return oid_hex(*target_id);
    const int contains = git_graph_descendant_of(repo, target_id, source_id);
    if (contains < 0) return git_failure();
    if (contains == 1) return oid_hex(*target_id);
    const int ahead = git_graph_descendant_of(repo, source_id, target_id);
    if (ahead < 0) return git_failure();
    if (ahead == 0) {
        return std::unexpected(versioning("merge_ff rejected: " + std::string(source) +
                                          " is not a fast-forward of " + std::string(target)));
    }
    git_reference* moved = nullptr;
    if (git_reference_set_target(&moved, raw_target, source_id, "tavik: fast-forward merge") < 0) {
        return git_failure();
    }
    git_reference_free(moved);
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) == 0) {
        ReferencePtr owned_head(head);
        if (target_ref == git_reference_name(head)) {
            if (auto checkout = checkout_versioned(repo, source_tip->get()); !checkout) {
                return std::unexpected(checkout.error());
            }
        }
    }
    return oid_hex(*source_id);
}

}  // namespace tavik::state

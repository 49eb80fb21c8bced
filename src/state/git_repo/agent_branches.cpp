// Agent branches: which agent session owns a branch, the branch a session
// left with unmerged work, and the tasks that apply or discard a variation.

#include <algorithm>

#include "persistence/dirs.hpp"
#include "state/variations.hpp"
#include "state/git_repo.hpp"
#include "state/git_repo/helpers.hpp"
#include "utils/utf8.hpp"

namespace tavik::state {

using namespace git_detail;

namespace {

std::string session_key(std::string_view branch) {
    return "branch." + std::string(branch) + ".tavikAgentSession";
}

// The repository's own configuration file, never the user's or the system's.
Result<ConfigPtr> local_config(git_repository* repo) {
    git_config* all = nullptr;
    if (git_repository_config(&all, repo) < 0) return git_failure();
    ConfigPtr owned_all(all);
    git_config* local = nullptr;
    if (git_config_open_level(&local, all, GIT_CONFIG_LEVEL_LOCAL) < 0) return git_failure();
    return ConfigPtr(local);
}

}  // namespace

Result<void> GitRepo::record_agent_branch_session(std::string_view branch, std::string_view session_id) {
    auto guard = lock_repo();
    if (!guard) return std::unexpected(guard.error());
    auto workspace_lock = acquire_mutation_lock();
    if (!workspace_lock) return std::unexpected(workspace_lock.error());
    auto config = local_config(guard->repo());
    if (!config) return std::unexpected(config.error());
    if (git_config_set_string(config->get(), session_key(branch).c_str(), std::string(session_id).c_str()) < 0) {
        return git_failure();
    }
    return {};
}

std::optional<std::string> select_owned_branch(const std::optional<std::string>& head,
                                               const std::vector<std::string>& candidates) {
    if (head && std::find(candidates.begin(), candidates.end(), *head) != candidates.end()) return head;
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
}

Result<std::optional<std::string>> GitRepo::pending_agent_branch(std::string_view session_id) {
    std::optional<std::string> chosen;
    {
        auto guard = lock_repo();
        if (!guard) return std::unexpected(guard.error());
        git_repository* repo = guard->repo();
        auto config = local_config(repo);
        if (!config) return std::unexpected(config.error());
        auto main_tip = branch_tip(repo, main_branch_);
        if (!main_tip) return std::unexpected(main_tip.error());
        const git_oid* main_id = git_commit_id(main_tip->get());

        git_branch_iterator* raw = nullptr;
        if (git_branch_iterator_new(&raw, repo, GIT_BRANCH_LOCAL) < 0) return git_failure();
        BranchIteratorPtr iterator(raw);
        std::vector<std::string> candidates;
        while (true) {
            git_reference* branch = nullptr;
            git_branch_t type;
            const int next = git_branch_next(&branch, &type, raw);
            if (next == GIT_ITEROVER) break;
            if (next < 0) return git_failure();
            ReferencePtr owned(branch);
            const char* name = nullptr;
            if (git_branch_name(&name, branch) < 0 || utils::lossy_utf8(name) != name) continue;
            if (!is_agent_branch(name)) continue;
            git_buf value = GIT_BUF_INIT;
            const int read = git_config_get_string_buf(&value, config->get(), session_key(name).c_str());
            if (read == GIT_ENOTFOUND) continue;
            if (read < 0) return git_failure();
            const bool owned_by_session = std::string_view(value.ptr, value.size) == session_id;
            git_buf_dispose(&value);
            if (!owned_by_session) continue;
            git_object* peeled = nullptr;
            if (git_reference_peel(&peeled, branch, GIT_OBJECT_COMMIT) < 0) return git_failure();
            ObjectPtr tip(peeled);
            const git_oid* tip_id = git_object_id(peeled);
            if (git_oid_equal(tip_id, main_id) != 0) continue;
            const int merged = git_graph_descendant_of(repo, main_id, tip_id);
            if (merged < 0) return git_failure();
            if (merged == 0) candidates.emplace_back(name);
        }
        std::optional<std::string> head_name;
        git_reference* head = nullptr;
        if (git_repository_head(&head, repo) == 0) {
            head_name = git_reference_shorthand(head);
            git_reference_free(head);
        }
        chosen = select_owned_branch(head_name, candidates);
    }
    // The repository lock is not re-entrant: the diff takes it again.
    if (!chosen) return std::optional<std::string>{};
    auto diff = branch_diff(*chosen);
    if (!diff) return std::unexpected(diff.error());
    if (diff->empty()) return std::optional<std::string>{};
    return chosen;
}

Result<void> variations_apply(GitRepo& store, std::string_view branch, std::optional<std::string_view> intent_id) {
    const std::string main = store.main_branch();
    if (auto merged = store.merge_ff(branch, main); !merged) return std::unexpected(merged.error());
    if (auto switched = store.branch_switch(main); !switched) return switched;
    if (intent_id) {
        if (auto discarded = commands::variations::discard_sibling_variations(store, branch, *intent_id);
            !discarded) {
            return discarded;
        }
    }
    // Already merged: a branch left behind costs nothing but a name.
    (void)store.branch_delete(branch);
    return {};
}

Result<void> variations_discard(GitRepo& store, std::string_view branch) {
    if (auto current = store.current_branch(); current && *current == branch) {
        if (auto switched = store.branch_switch(store.main_branch()); !switched) return switched;
    }
    return store.branch_delete(branch);
}

}  // namespace tavik::state

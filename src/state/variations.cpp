#include "state/variations.hpp"

#include "state/git_repo.hpp"

namespace tavik::commands::variations {

std::optional<std::string> parse_intent_id(std::string_view branch) {
    if (!branch.starts_with("ai/")) return std::nullopt;
    const std::string_view rest = branch.substr(3);
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    return std::string(rest.substr(0, dash));
}

Result<void> discard_sibling_variations(state::GitRepo& store, std::string_view applied_branch,
                                        std::string_view intent_id) {
    auto branches = store.branch_list();
    if (!branches) return std::unexpected(branches.error());
    for (const auto& branch : *branches) {
        if (!branch.is_agent || branch.name == applied_branch) continue;
        if (parse_intent_id(branch.name) != intent_id) continue;
        // A sibling that will not go is only clutter; the applied one counts.
        (void)store.branch_delete(branch.name);
    }
    return {};
}

}  // namespace tavik::commands::variations

#pragma once
// Variations of the AI generation studio: each variation of one request lives
// on its own agent branch named "ai/{intent}-{suffix}"; branches with equal
// intents are alternatives for the same request.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::state {
class GitRepo;
}

namespace tavik::commands::variations {

// The intent of an "ai/…" branch: the text between "ai/" and the last "-".
std::optional<std::string> parse_intent_id(std::string_view branch);

// Deletes every other agent branch of the same intent as the applied one;
// only a failure to list the branches is answered.
Result<void> discard_sibling_variations(state::GitRepo& store, std::string_view applied_branch,
                                        std::string_view intent_id);

}  // namespace tavik::commands::variations

#pragma once
// Search by meaning: the agent's `find_media`. The query is embedded by the
// resident embedding worker and compared with the windows of every indexed
// media item's checkpoint; that ranking is fused by reciprocal rank with the
// media bin's keyword search, and the first results with a transcript may
// be handed to the background refinement, whose receipt reorders them.
//
// Without an installed runtime, or with nothing indexed, the answer is the
// keyword search alone and says so: media are never indexed on demand here,
// because indexing one long file would hold the agent for minutes.
//
// The project is re-checked after every wait, so an answer never mixes the
// media of two projects ("Active project changed during search").

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::media_embeddings::search {

using commands::agent_tools::ToolCtx;

inline constexpr std::size_t kResultsKept = 10;
inline constexpr std::size_t kRefinementSlots = 3;
inline constexpr double kReciprocalRank = 60;

// The entry of the agent tool: the search with the call's context.
tavik::runtime::Task<Result<std::string>> find(platform::AppHandle& app, state::app::AppState& state,
                                               std::string query, ToolCtx tool);

// The whole search; the compact JSON answer. Without a tool context it
// reports no progress, never waits for refinement and is never cancelled.
tavik::runtime::Task<Result<std::string>> search_with_progress(platform::AppHandle& app, state::app::AppState& state,
                                                               std::string query, std::optional<ToolCtx> tool);

// Reciprocal-rank fusion. `semantic` holds the semantic result items in
// their order; `keyword` the keyword search's answer; `usable` says whether
// a keyword element's media id (a parsed UUID's hyphenated text) may be
// used. Answers the fused items best first with their scores; keyword-only
// items are copies carrying "match": "legacy-keyword", items found by both
// carry "semantic-and-keyword". Equal scores keep semantic order first, then
// keyword order.
struct Fused {
    double score = 0;
    nlohmann::json item;
};
std::vector<Fused> fuse(std::vector<nlohmann::json> semantic, const nlohmann::json& keyword,
                        const std::function<bool(const std::string& media_id)>& usable);

// Reorders the refinement slots of `results` in place by the receipt's
// scores; slots or scores that do not fit are skipped.
void apply_refinement(nlohmann::json& results, const refinement_contract::Receipt& receipt);

}  // namespace tavik::media_embeddings::search

#pragma once
// The media bin's keyword search: the agent's plain search by name and
// description, and the keyword half that the semantic search fuses with its
// own ranking.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "media_embeddings/search_intent.hpp"
#include "types/media.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_media {

inline constexpr std::size_t kKeywordResults = 10;

// The first `count` Unicode scalar values of UTF-8 text: descriptions and
// transcripts are cut by characters, never inside one.
std::string first_characters(std::string_view text, std::size_t count);

// Matches the lower-cased query's terms (its words, a lone ASCII letter or
// digit left out) against each current media bin item's file name and
// description; an item's `score` is the number of terms it contains. Items
// that match no term or do not satisfy `medium` are left out. Answers the
// compact JSON {"count", "omitted", "results": at most 10 items best first
// (equal scores in project order), each {"description", "duration_sec",
// "file_name", "media_id", "score"}, "total_matches"}; AgentToolRejected
// "search_media: query too short" when the query has no term.
// The text `grep_media` searches an item by: its file name, description,
// tags joined by single spaces and transcript, joined by single spaces (an
// absent part is empty), lower-cased (full Unicode lower-casing).
std::string media_haystack(const types::MediaItem& item);

runtime::Task<Result<std::string>> search_media_filtered(
    state::app::AppState& state, std::string query,
    std::optional<tavik::media_embeddings::search_intent::RequestedMediumValue> medium);

}  // namespace tavik::commands::agent_tools::tools_media

#pragma once
// The media bin's keyword search: the agent's plain search by name and
// description, and the keyword half that the semantic search fuses with its
// own ranking.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The text `grep_media` searches an item by: its file name, description,
// tags joined by single spaces and transcript, joined by single spaces (an
// absent part is empty), lower-cased (full Unicode lower-casing).
std::string media_haystack(const types::MediaItem& item);

// Matches the lower-cased query's words (split at white space, each longer
// than 2 bytes, repeats kept) against each current media bin item's
// media_haystack; an item's `score` is the number of words it contains.
// Items that match no word or do not satisfy `medium` are left out.
// Answers the compact JSON {"count", "omitted", "results": at most 10
// media_json_preview objects best first (equal scores in project order),
// each with "score", "total_matches"}; AgentToolRejected "search_media:
// query too short" when the query has no word.
// What import_media tells of an item it brought in: {"duration_sec",
// "file_name", "folder_id" (null at the bin root), "fps" (both numbers null
// when not finite), "has_audio", "height", "media_id", "width"}.
nlohmann::json imported_json(const types::MediaItem& item);

runtime::Task<Result<std::string>> search_media_filtered(
    state::app::AppState& state, std::string query,
    std::optional<tavik::media_embeddings::search_intent::RequestedMediumValue> medium);

}  // namespace tavik::commands::agent_tools::tools_media

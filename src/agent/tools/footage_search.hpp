#pragma once
// `search_footage`: the media bin searched by words against what each item
// shows (file name, clip name, description, tags) and what is said in it
// (its transcript), ranked, optionally narrowed to media used on the active
// sequence, one page at a time. Read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/focus.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::footage_search {

inline constexpr std::size_t kDefaultPage = 10;
inline constexpr std::size_t kMaxPage = 30;
// A longer query is refused; of its tokens (with the playhead clip's text)
// only the first kMaxQueryTokens are searched.
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxQueryTokens = 512;

struct SearchFootageArgs {
    std::optional<std::string> query;
    bool from_playhead_clip = false;
    std::optional<std::string> scope;
    std::optional<std::string> kind;
    std::vector<std::string> exclude_media_ids;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> cursor;
    std::optional<focus::EditorFocus> focus;
};

// One matched media item: the tokens it matched (query order, a repeated
// token as often as it matched), how many tokens matched what it shows and
// what is said, and the transcript around the first spoken match.
struct Hit {
    const types::MediaItem* item = nullptr;
    std::vector<std::string> matched_tokens;
    std::size_t visual_hits = 0;
    std::size_t dialogue_hits = 0;
    std::optional<std::string> excerpt;
};

// Lower case, with an ASCII fast path; other text through full Unicode
// lower-casing.
std::string lower_text(std::string_view text);

// The non-empty pieces of `text` between characters that are neither
// alphabetic nor numeric (any script), in order; they view `text`.
std::vector<std::string_view> word_pieces(std::string_view text);

// The query lowered and cut at every character that is neither alphabetic
// nor numeric; tokens shorter than two characters and stop words dropped,
// order and repeats kept.
std::vector<std::string> query_tokens(std::string_view query);

// The item's match of the tokens under `kind` ("visual", "dialogue" or
// anything else for both); none when nothing matched.
std::optional<Hit> score(const types::MediaItem& item, const std::vector<std::string>& tokens, std::string_view kind);

// The clips among `clips` (in that order) that use `media_id`, with where
// each lies against the playhead and its start as a timecode at `fps`.
nlohmann::json occurrences(const utils::Uuid& media_id, const std::vector<const types::clip::Clip*>& clips,
                           std::optional<double> playhead, double fps);

// The row of one hit: counts, evidence, confidence and where the item is
// used on the sequence.
nlohmann::json footage_hit_row(const Hit& hit, const std::vector<const types::clip::Clip*>& clips,
                               std::optional<double> playhead, double fps, const std::vector<std::string>& tokens);

// The row offset of a cursor this tool family hands out ("offset:" and a
// plain decimal), 0 without one. Any other text is refused: a cursor the
// model made up would otherwise page silently from the start.
Result<std::size_t> cursor_offset(const std::optional<std::string>& cursor);

// The search over a held project: the result text, or an AgentToolRejected
// refusal (the anchor and empty-query refusals, a cursor not handed out,
// "query is too long: {} bytes, at most 4096; pass a few words").
Result<std::string> search_in(const types::ProjectState& project, const SearchFootageArgs& args);

// The tool's body: the search under the project's read lock.
runtime::Task<Result<std::string>> search_footage(SearchFootageArgs args, std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::commands::agent_tools::footage_search

namespace tavik::commands::agent_tools {
// The matcher's own module name, as callers outside the tool know it.
namespace footage = footage_search;
}  // namespace tavik::commands::agent_tools

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::footage_search::SearchFootageArgs>
    : tavik::json::Record<tavik::commands::agent_tools::footage_search::SearchFootageArgs, "SearchFootageArgs"> {
    using A = tavik::commands::agent_tools::footage_search::SearchFootageArgs;
    static constexpr auto fields = std::tuple{
        field<"query">(&A::query).with_default(),
        field<"from_playhead_clip">(&A::from_playhead_clip).with_default(),
        field<"scope">(&A::scope).with_default(),
        field<"kind">(&A::kind).with_default(),
        field<"exclude_media_ids">(&A::exclude_media_ids).with_default(),
        field<"limit">(&A::limit).with_default(),
        field<"cursor">(&A::cursor).with_default(),
        field<"_focus">(&A::focus).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::footage_search::SearchFootageArgs);

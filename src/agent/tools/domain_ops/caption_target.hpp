#pragma once
// What every caption tool of the agent shares: its refusals, the merge of a
// single cue id with a list of them, finding cues by id across the
// sequence's caption documents, finding a caption layer, counting cues, and
// the entry of one document in the caption listing. Nothing here changes
// the sequence.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/caption/document.hpp"
#include "types/caption/layer.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::domain_ops::caption_target {

// The refusal of a caption tool; it reads "Agent tool rejected: {text}".
TavikError reject(std::string text);

// The single id first, then the list's, each text kept at its first
// occurrence (compared exactly, untrimmed).
std::vector<std::string> merge_cue_ids(const std::optional<std::string>& cue_id,
                                       const std::optional<std::vector<std::string>>& cue_ids);

// A cue found by id: the document that holds it and the cue.
struct ResolvedCue {
    utils::Uuid document_id;
    utils::Uuid cue_id;
    friend bool operator==(const ResolvedCue&, const ResolvedCue&) = default;
};

// Each id's first cue in document, file, layer and cue order, in input
// order (an id named twice resolves twice). An id that is not a UUID or
// names no cue is not found: "caption cue(s) not found: {} (use
// list_captions for cue ids)" lists every such text as given, joined by
// ", ".
Result<std::vector<ResolvedCue>> resolve_cues(const types::Sequence& sequence, std::span<const std::string> ids);

// The layer with that id in the file with that id in the document with that
// id, or null.
const types::caption::CaptionLayer* find_layer(const types::Sequence& sequence, const utils::Uuid& document_id,
                                               const utils::Uuid& file_id, const utils::Uuid& layer_id);

// Cues over every caption document, file and layer of the sequence.
std::size_t caption_cue_count(const types::Sequence& sequence);

// The listing entry of one of the sequence's caption documents:
// {"active", "cues" (built by the listing from the document's files and
// layers), "document_id", "name"}.
nlohmann::json listing_entry(const types::Sequence& sequence, const types::caption::CaptionDocument& document,
                             nlohmann::json cues);

// Where a new cue goes: ids copied out of the project, so the caller re-reads
// after each edit it makes.
struct CaptionTarget {
    utils::Uuid document_id;
    utils::Uuid file_id;
    utils::Uuid layer_id;
    std::optional<utils::Uuid> style_id;  // the document's first style
    friend bool operator==(const CaptionTarget&, const CaptionTarget&) = default;
};

// The target in `sequence`: the active caption document (else the first),
// its active file (else the first), the file's first unlocked layer (else
// its first), the document's first style. None when the chosen document has
// no file or the chosen file no layer; other documents are not searched.
std::optional<CaptionTarget> caption_target_in(const types::Sequence& sequence);

// caption_target_in of the active sequence under the project's read lock;
// the active sequence's lookup error unchanged.
runtime::Task<Result<std::optional<CaptionTarget>>> resolve_caption_target(state::app::AppState& state);

}  // namespace tavik::commands::agent_tools::domain_ops::caption_target

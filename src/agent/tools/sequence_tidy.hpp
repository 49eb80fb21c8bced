#pragma once
// The tidy check of a sequence: clips nobody sees, the parts of one picture
// spread over a track each, a clip that plays seconds again that the clip
// before it already played, black gaps between clips and tracks that hold
// nothing. Each finding is one issue object ({clip_ids?, fix, kind, what})
// naming the tool calls that fix it; the look tool shows them to the agent
// and the export tool refuses to hand over a timeline that has any.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "types/export/settings.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::agent_tools::sequence_tidy {

inline constexpr std::size_t kMaxIssueClipIds = 40;

// (start, end) in seconds; the gap check reports only what lies inside.
using GapRange = std::pair<double, double>;

// The issues in the order hidden clips, parts on own tracks, replays, black
// gaps, empty tracks. Never fails; a tidy sequence gives none.
std::vector<nlohmann::json> issues_with_gap_range(const types::Sequence& sequence, std::optional<GapRange> gap_range);

// The issues with the gap check limited to what the export covers: the
// whole sequence for a full-sequence range, else the export's frames on its
// own frame grid. Fails when the sequence's length or the range cannot be
// placed on that grid.
Result<std::vector<nlohmann::json>> export_issues(const types::Sequence& sequence,
                                                  const types::export_::ExportSettings& settings);

// The video tracks, then the audio tracks, each but the first of its kind,
// that hold no clip.
std::vector<const types::Track*> empty_tracks(const types::Sequence& sequence);

// "V2"; "V2, V3, V4"; five or more as "V2-V9".
std::string names(std::span<const types::Track* const> tracks);

}  // namespace tavik::commands::agent_tools::sequence_tidy

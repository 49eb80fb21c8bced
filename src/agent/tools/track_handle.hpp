#pragma once
// How an agent tool names a track: by its id or by its name.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::track_handle {

// The trimmed handle as an id when it reads as a UUID (not checked against
// the sequence), else the one track whose trimmed name equals it ignoring
// ASCII case. AgentToolRejected "track name {} is shared by {} tracks; pass
// one of their ids: {}" or "invalid track_id: {} — the active sequence's
// tracks are {}".
Result<utils::Uuid> resolve_track_handle(const types::Sequence& sequence, std::string_view handle);

// "{name} ({id})" per track, in order, joined by ", "; "none" without tracks.
std::string lanes(const types::Sequence& sequence);

}  // namespace tavik::commands::agent_tools::track_handle

#pragma once
// Gives a sequence rebuilt from timeline text its former id back when that
// is unambiguous: exactly one known id matches no sequence, and exactly one
// sequence has an id outside the known ones. The main sequence is written at
// the top level of the text without its id, so this is how it gets it back.

#include <span>
#include <string>

#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::bridge::sidecar_sequence_id {

// Changes at most one sequence's `id` and the project's
// `active_sequence_id` (when it named that sequence). Nothing that refers
// to the former id elsewhere is rewritten. A lost id listed twice counts
// twice and stops the restoration.
void restore_lost_sequence_id(types::ProjectState& project, std::span<const utils::Uuid> known);

// The sidecar's `sequence_ids`: texts that are not UUIDs are skipped.
void restore_promoted_sequence_id(types::ProjectState& project,
                                  std::span<const std::string> sequence_ids);

}  // namespace tavik::bridge::sidecar_sequence_id

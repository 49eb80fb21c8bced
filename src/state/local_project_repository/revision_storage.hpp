#pragma once
// How a new revision's state is stored: always the patch from the previous
// state, and the whole state as well (a full checkpoint) often enough that
// rebuilding any revision replays only a short chain of patches.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

inline constexpr std::uint64_t checkpoint_interval = 50;
inline constexpr std::size_t checkpoint_patch_floor = 1'048'576;
inline constexpr std::chrono::seconds checkpoint_max_age{900};

struct CheckpointFacts {
    types::project_model::RevisionNumber new_revision;
    bool head_row_present = false;
    // Whole seconds since the latest full revision; none when there is no
    // full revision or its time does not read.
    std::optional<std::chrono::seconds> since_checkpoint;
    std::size_t patch_bytes = 0;
    std::size_t state_bytes = 0;
};

// True when the revision must be a full checkpoint.
bool is_checkpoint(const CheckpointFacts& facts);

struct StoredRevision {
    std::string state_text;  // the new state, compact
    std::string patch_text;  // from the previous state, compact
    bool full = false;
};

// `previous` is the state at `head` when the caller has it; otherwise it is
// loaded at the head (repairing the current-state row on the way).
sqlite::Result<StoredRevision> revision_storage(const sqlite::Connection& connection,
                                                const types::project_model::DocumentId& document,
                                                types::project_model::RevisionNumber head,
                                                types::project_model::RevisionNumber new_revision,
                                                const nlohmann::json& state, const nlohmann::json* previous);

}  // namespace tavik::state::local_project_repository

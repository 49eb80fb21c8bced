#pragma once
// The finalisation pass over one project's trash: operations undone by an
// undo are removed once their undo period is over, operations interrupted
// before their delete (or a redo) completed are put back. Quarantined
// operations are left alone: they stay queued until restored or deleted.
//
// Whatever cannot be decided now (an unsafe manifest, an original path
// occupied, a file missing on both sides) is retried within a minute.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "persistence/trash/trash_manifest.hpp"
#include "base/error.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::trash_finalize {

struct PassResult {
    std::vector<utils::Uuid> finalized;
    std::optional<std::int64_t> next_expiry_ms;
};

// Lowers the next expiry to at most one minute after `now`.
void retry_in_one_minute(std::optional<std::int64_t>& next_expiry_ms, json::UtcDateTime now);

// True when every quarantined file is back at its original path; false,
// with nothing moved, when a file is blocked or missing on both sides.
Result<bool> reconcile_to_original(const trash_manifest::TrashManifest& manifest);

Result<PassResult> finalize_expired_in(const std::filesystem::path& project_root, json::UtcDateTime now);

}  // namespace tavik::commands::project::trash_finalize

#pragma once
// What legacy conversion keeps of each media item when it hands the project's
// assets to the local project repository.

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "types/media.hpp"
#include "utils/json/error.hpp"

namespace tavik::commands::project {

// The item's descriptive fields as one JSON object value: `file_name`,
// `clip_name`, `media_info`, `folder_id`, `description`, `tags`,
// `transcript`, `color`. Fails only on a number that is not finite, which
// no stored form can hold.
json::Result<nlohmann::json> asset_metadata(const types::MediaItem& item);

// One repository asset per media item, in pool order, located against the
// project folder as recorded (`project_root`) and canonicalised
// (`canonical_project_root`). Stops at the first item whose path is not
// UTF-8 (ProjectRepository); a file that cannot be examined is no failure.
Result<std::vector<state::local_project_repository::LegacyImportAsset>> legacy_asset_records(
    const std::vector<types::MediaItem>& items,
    const std::optional<std::filesystem::path>& project_root,
    const std::optional<std::filesystem::path>& canonical_project_root);

}  // namespace tavik::commands::project

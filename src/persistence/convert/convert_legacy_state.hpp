#pragma once
// The catalogue form of a project: a portable timeline snapshot, device-local
// path bindings and one asset per media item, and the way back from them to
// a project model for a given project folder (finding media that moved with
// the folder or that still point into another copy of the same project).
//
//   auto plan = timeline_persistence(project);      // snapshot + bindings
//   auto assets = assets_persistence(project);      // one per media item
//   ...
//   apply_timeline_snapshot(fresh, plan->snapshot, plan->path_bindings);
//   fresh.media_items = *hydrate_assets(std::move(stored), root, peers);

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/contract.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/json/json_error.hpp"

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

struct TimelinePersistence {
    std::vector<state::local_project_repository::ProjectPathBinding> path_bindings;
    nlohmann::json snapshot;  // {"version":1, project_settings, sequences, active_sequence_id}
};

// The portable timeline (settings, sequences, active sequence) with every
// device-local path taken out into a binding: the media-bin layout (always,
// first), the scratch disk, the OCIO file and each caption source. The
// project itself is not changed. Fails only when a value has no JSON form
// (a number that is not finite).
Result<TimelinePersistence> timeline_persistence(const types::ProjectState& project);

// The same snapshot as the canonical text its digest is taken over (the
// bytes to_canonical_json gives over `snapshot`), written from the records:
// a large project's tree cost several times its text to build and free.
struct TimelinePersistenceText {
    std::vector<state::local_project_repository::ProjectPathBinding> path_bindings;
    std::string snapshot_text;
};
Result<TimelinePersistenceText> timeline_persistence_text(const types::ProjectState& project);

// What both forms write: the bindings, the settings without their device
// paths, and the sequences without their caption sources, copied only when
// a caption file names one (else the project's own sequences are written).
struct PortableTimeline {
    std::vector<state::local_project_repository::ProjectPathBinding> path_bindings;
    types::ProjectSettings settings;
    std::optional<std::vector<types::Sequence>> stripped_sequences;

    const std::vector<types::Sequence>& sequences(const types::ProjectState& project) const {
        return stripped_sequences ? *stripped_sequences : project.sequences;
    }
};
Result<PortableTimeline> portable_timeline(const types::ProjectState& project);

// Puts a snapshot and its bindings back into `project`, step by step; a
// failure leaves the steps before it applied. Media items and project info
// are not touched. Bindings with keys this build does not know, or caption
// bindings that name nothing, are skipped.
Result<void> apply_timeline_snapshot(
    types::ProjectState& project, const nlohmann::json& snapshot,
    const std::vector<state::local_project_repository::ProjectPathBinding>& path_bindings);

// The bindings step of apply_timeline_snapshot on its own, for a snapshot
// whose records were read some other way.
Result<void> apply_timeline_path_bindings(
    types::ProjectState& project,
    const std::vector<state::local_project_repository::ProjectPathBinding>& path_bindings);

// The media items as repository assets, located against the folder that
// holds the project's `.tavik` (when its entry path says where that is).
Result<std::vector<state::local_project_repository::LegacyImportAsset>> assets_persistence(
    const types::ProjectState& project);

// The file a location names for a project at `root`: its project-relative
// path when that is an existing regular file there, else the stored locator.
std::string resolve_location_path(const state::local_project_repository::LegacyImportAssetLocation& location,
                                  const std::filesystem::path& root);

// What hydration asks of the rest of the application: the project id in a
// folder's identity file (none when it has none or it cannot be read), and
// the cached thumbnail of a media file in a project (checked for existence
// here). Either may be left empty: then no folder is a copy of the project,
// and no item gets a thumbnail.
struct HydrationPeers {
    std::function<std::optional<utils::Uuid>(const std::filesystem::path& folder)> read_project_id;
    std::function<std::filesystem::path(const std::filesystem::path& root, const std::string& media_path)>
        thumbnail_path;
};

// Recognises media that still points into another copy of the project at
// `root` (a folder copied with its media keeps the old absolute paths). One
// identity read per folder for the life of the helper.
class SameProjectCopies {
public:
    SameProjectCopies(std::filesystem::path root, const HydrationPeers& peers);

    // This project's copy of `media_path`, when an ancestor folder of it is
    // another copy of this project and this project holds the same file at
    // the same place below its root.
    std::optional<std::filesystem::path> own_file(const std::filesystem::path& media_path);

private:
    bool is_copy(const std::filesystem::path& folder);

    std::filesystem::path root_;
    const HydrationPeers& peers_;
    std::optional<utils::Uuid> project_id_;
    std::map<std::filesystem::path, bool> copies_;
};

// Media items from stored assets for the project at `root`, in order; the
// first bad asset fails the whole call. Blocks on the file system.
Result<std::vector<types::MediaItem>> hydrate_assets(
    std::vector<state::local_project_repository::ProjectAssetSnapshot> snapshots,
    const std::filesystem::path& root, const HydrationPeers& peers = {});

// The same on the blocking pool, for tasks.
runtime::Task<Result<std::vector<types::MediaItem>>> hydrate_assets_off_runtime(
    std::vector<state::local_project_repository::ProjectAssetSnapshot> snapshots, std::filesystem::path root,
    HydrationPeers peers = {});

}  // namespace tavik::commands::project

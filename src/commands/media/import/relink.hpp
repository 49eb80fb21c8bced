#pragma once
// Relinking media items to other files. The item keeps its id, bin, clip
// name and every clip that uses it; its path, name, measured facts,
// thumbnail, playability and colour metadata follow the new file, and it is
// online again.
//
// Three phases, so that no project lock is held while files are probed:
// capture each item's source under the document read lock; prepare each new
// file (metadata, probe, thumbnail) with no lock; commit under the
// lifecycle lock and the document write lock, and only for items whose
// source is still the one captured, in a project that is still the same.
// A relink records no undo entry and sends no event.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// One element of the page's `targets`: {"mediaId", "newPath"} or the array
// [media id, new path].
struct RelinkTarget {
    std::string media_id;
    std::string new_path;

    friend bool operator==(const RelinkTarget&, const RelinkTarget&) = default;
};

// An item's source as captured; the commit goes ahead only while the item
// still has it.
struct RelinkSource {
    std::string file_path;
    types::MediaInfo media_info;
    std::int16_t display_rotation_degrees = 0;
    bool display_flip_horizontal = false;
    types::MediaColorMetadata color;

    // Path by components, every media fact exactly (a NaN never matches),
    // rotation, flip and colour; name, bin and offline flag are not looked
    // at, so renaming or moving the item meanwhile does not stop the relink.
    bool matches(const types::MediaItem& item) const;
};

struct RelinkInput {
    utils::Uuid media_id;
    std::string new_path;
    RelinkSource source;
};

struct PreparedRelink {
    RelinkInput input;
    std::string new_path;
    std::string new_file_name;
    types::MediaInfo media_info;
    std::int16_t display_rotation_degrees = 0;
    bool display_flip_horizontal = false;
    types::MediaColorMetadata color;
    std::optional<std::string> thumbnail_path;
};

// The relink's project folder: the folder of a `.tavik/project.tavik`
// entry path, else none (then no thumbnails and no bin index clean-up).
std::optional<std::filesystem::path> relink_project_folder(const types::ProjectState& project);

Result<RelinkInput> capture_relink_input(const std::vector<types::MediaItem>& items, const RelinkTarget& target);

// Blocking parts (metadata, composition read, probe) run on the blocking
// pool.
runtime::Task<Result<PreparedRelink>> prepare_relink_input(RelinkInput input, const mlt::MltRuntime& runtime,
                                                           thumbnail::SharedThumbnailSessions sessions,
                                                           std::optional<std::filesystem::path> project_folder,
                                                           std::shared_ptr<state::app::AppState> state);

// Sets the new facts on the item; id, clip name, bin, proxy, description,
// tags and transcript stay. The thumbnail is replaced even by none.
void apply_relink_update(types::MediaItem& item, const std::string& path, const std::string& file_name,
                         const types::MediaInfo& info, std::int16_t rotation, bool flip,
                         const std::optional<std::string>& thumbnail);

runtime::Task<Result<std::vector<types::MediaItem>>> commit_relink(
    state::app::AppState& state, std::vector<PreparedRelink> prepared,
    std::optional<types::project_model::ProjectId> captured_project_id,
    std::optional<std::filesystem::path> project_folder, std::optional<TavikError> kept_failure,
    std::optional<state::LocalProjectCatalog> catalog);

// The relinked items, then the unchanged ones, each in target order; when
// neither, the first failure.
runtime::Task<Result<std::vector<types::MediaItem>>> relink_media_items_inner(
    std::shared_ptr<state::app::AppState> state, std::vector<RelinkTarget> targets, const mlt::MltRuntime& runtime,
    thumbnail::SharedThumbnailSessions sessions, std::optional<state::LocalProjectCatalog> catalog);

runtime::Task<Result<std::vector<types::MediaItem>>> relink_media_items(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::vector<RelinkTarget> targets);
runtime::Task<Result<types::MediaItem>> relink_media(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::string media_id,
    std::string new_path);

// The paths whose metadata can be read (links followed), in order, repeats
// kept; empty when the check itself fails.
runtime::Task<std::vector<std::string>> filter_existing_media_paths(std::vector<std::string> paths);

Result<void> register_relink_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import

template <>
struct tavik::json::Codec<tavik::commands::media::import::RelinkTarget>
    : tavik::json::Record<tavik::commands::media::import::RelinkTarget, "RelinkTarget"> {
    using T = tavik::commands::media::import::RelinkTarget;
    static constexpr auto fields = std::tuple{field<"mediaId">(&T::media_id), field<"newPath">(&T::new_path)};
};

// Compiled once, in relink.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::import::RelinkTarget);

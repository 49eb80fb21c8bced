#pragma once
// Importing a whole folder into the media bin: the folder becomes a bin,
// each subfolder holding imported files a bin inside it, and every
// trackable file a media item of the bin of its folder. The folder is
// copied or moved into the project, or referenced where it lies; a folder
// already inside the project folder is always taken where it is. Failures
// of single files and folders are collected, and the import goes on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/import_folder_failure.hpp"
#include "media/import_folder_mode.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::import_folder {

// Files go to the import pipeline this many at a time.
inline constexpr std::size_t kImportChunk = 64;
inline constexpr std::string_view kDefaultFolderName = "Imported Folder";

struct ImportFolderResult {
    std::vector<types::MediaItem> media_items;     // every item of the project afterwards
    std::vector<types::MediaFolder> media_folders;  // every bin of the project afterwards
    std::vector<ImportFolderFailure> failures;      // placement, then scan, then import
};

struct ImportFolderInspection {
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;

    friend bool operator==(const ImportFolderInspection&, const ImportFolderInspection&) = default;
};

// The folder's canonical path. EditRejected "folder is not available: {}"
// (the path as given) when it is no existing directory, Io "resolve
// folder: {}" when canonicalisation fails.
Result<std::filesystem::path> canonical_directory(const std::string& path);

// True when everything below `dir`, at every depth, is a regular file or a
// listable directory: such a tree moves by one rename without losing
// anything a copy would refuse.
bool can_rename_tree(const std::filesystem::path& dir);

// Copies a tree file by file (contents and permission bits), appending a
// failure for every entry it cannot copy and going on; links, devices,
// pipes and sockets are never created at the destination.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
               std::vector<ImportFolderFailure>& failures);

// The names of the bins directly under `parent` (none: the top level), in
// document order.
std::vector<std::string> sibling_names(const std::vector<types::MediaFolder>& folders,
                                       const std::optional<utils::Uuid>& parent);

struct PlacedFolder {
    std::filesystem::path folder;
    std::vector<ImportFolderFailure> failures;
};

// Places `source` into `bin_dir` under a free name: a move renames it when
// the tree allows, anything else is copied into a staging folder inside
// `.tavik/cache/import` and renamed into place, so the bin directory never
// shows a half-copied folder. A move that had to copy removes the source
// only after a copy without failures. Blocking.
Result<PlacedFolder> materialize_folder(const std::filesystem::path& project_root,
                                        const std::filesystem::path& bin_dir, const std::filesystem::path& source,
                                        ImportFolderMode mode);

// The commands.
runtime::Task<Result<ImportFolderInspection>> inspect_import_folder(std::string path);
runtime::Task<Result<ImportFolderResult>> import_media_folder(platform::AppHandle* app,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              std::string path, std::optional<std::string> parent_id,
                                                              std::optional<ImportFolderMode> mode);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import_folder

template <>
struct tavik::json::Codec<tavik::commands::media::import_folder::ImportFolderResult>
    : tavik::json::Record<tavik::commands::media::import_folder::ImportFolderResult, "ImportFolderResult"> {
    using R = tavik::commands::media::import_folder::ImportFolderResult;
    static constexpr auto fields = std::tuple{
        field<"media_items">(&R::media_items),
        field<"media_folders">(&R::media_folders),
        field<"failures">(&R::failures),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::media::import_folder::ImportFolderInspection>
    : tavik::json::Record<tavik::commands::media::import_folder::ImportFolderInspection,
                          "ImportFolderInspection"> {
    using R = tavik::commands::media::import_folder::ImportFolderInspection;
    static constexpr auto fields = std::tuple{
        field<"file_count">(&R::file_count),
        field<"total_bytes">(&R::total_bytes),
    };
};

// Compiled once, in import_folder.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::import_folder::ImportFolderResult);
TAVIK_JSON_EXTERN(tavik::commands::media::import_folder::ImportFolderInspection);

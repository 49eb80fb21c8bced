#pragma once
// What a Save As into another folder carries over from the folder it leaves,
// besides the files the save renders: the import records of the workspace's
// media (`.tavik/assets-meta/*.json`) and the window's cached media paths.
// "Another folder" is decided on canonical paths: a folder reached through a
// link is the folder itself, and nothing is ever copied onto itself.
//
//   co_await copy_import_records_for_workspace(old_root, new_root);
//   remap_cached_media_paths(*cache, old_root, new_root);

#include <filesystem>
#include <map>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

// Copies every regular `*.json` file of `from`'s import records folder into
// `to`'s (created with its parents), each file atomically. Nothing when the
// source folder cannot be listed. Io "create {}: {}" / "copy import record
// {}: {}". Links in the source folder are not followed, so a planted link
// never brings an outside file into the new project.
runtime::Task<Result<void>> copy_import_records(std::filesystem::path from, std::filesystem::path to);

// copy_import_records unless both roots are one folder (the comparison's Io
// error otherwise); a listing task that dies is Internal "import record copy
// panicked: {}".
runtime::Task<Result<void>> copy_import_records_for_workspace(std::filesystem::path old_root,
                                                              std::filesystem::path new_root);

// The cached media items whose file lies in `from` (by components, else by
// canonical paths) move to the same place under `to` and lose a thumbnail or
// proxy that lay in `from`; their offline mark and every other item stay.
// Nothing when both roots are one folder. Never fails.
void remap_cached_media_paths(std::map<utils::Uuid, types::MediaItem>& cache, const std::filesystem::path& from,
                              const std::filesystem::path& to);

}  // namespace tavik::commands::project

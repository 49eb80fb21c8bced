#pragma once
// The project storage browser: the project's media, its shelf
// (`.tavik/storage/`, files staged for a synced project and the board's
// documents) and, for a synced project, the server's media index. This
// header holds the records the browser receives, the shelf's path and
// naming rules every storage command applies, and the commands themselves
// (commands/project_storage.hpp registers them).
// Every command fails with a plain message; none holds a lock across its
// file or server work (the project's lifecycle lock is taken only while
// the target project is read).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "collab/media/media_pass.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
class WorkspaceWatcher;
}

namespace tavik::commands::project_storage {

// The log target of the storage commands, whichever file they are in.
inline constexpr std::string_view kLog = "tavik_app_lib::commands::project_storage";

using Session = std::shared_ptr<state::ProjectSession>;
using Client = std::shared_ptr<server::TavikServerClient>;
template <class T>
using Answer = std::expected<T, std::string>;

inline constexpr std::string_view kShelfPrefix = ".tavik/storage/";  // 15 bytes
inline constexpr std::string_view kShelfRootRel = ".tavik/storage";  // 14 bytes
inline constexpr std::string_view kOutsideShelf = "folder is outside the project's asset storage";
// The largest file an upload stages: 500 MB.
inline constexpr std::uint64_t kShareLimitBytes = 524'288'000;

// How a file-system error reads in an answer: a system error as
// os_error_text gives it, any other category by its message.
std::string os_text(const std::error_code& ec);

// One file as the browser shows it; every key is written, absent ones null.
struct StorageFile {
    std::optional<std::string> rel_path;
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> media_id;
    std::optional<std::string> file_path;
    std::optional<std::string> content_hash;
    std::optional<std::string> uploaded_by;
    std::optional<std::string> stream_url;
    std::optional<std::string> thumb_url;
    friend bool operator==(const StorageFile&, const StorageFile&) = default;
};

struct StorageListing {
    std::string root;
    std::vector<StorageFile> local;
    std::vector<StorageFile> remote;
    bool shared = false;
    friend bool operator==(const StorageListing&, const StorageListing&) = default;
};

// One file of the server's trash.
struct TrashedFile {
    std::string rel_path;
    std::string name;
    std::uint64_t size = 0;
    std::string uploaded_by;
    std::string trashed_by;
    std::optional<std::string> trashed_at;
    std::string stream_url;
    std::optional<std::string> thumb_url;
    friend bool operator==(const TrashedFile&, const TrashedFile&) = default;
};

// ---- Path and naming rules --------------------------------------------

std::filesystem::path shelf_root(const std::filesystem::path& project_folder);
// Stamps on `watcher` (when there is one) each folder from `path` up to the
// project's `.tavik` that does not exist yet: the folders a
// `create_directories(path)` is about to make. Blocking.
void stamp_folders_to_make(const std::shared_ptr<state::WorkspaceWatcher>& watcher,
                           const std::filesystem::path& project_folder, const std::filesystem::path& path);
// The absolute place on the shelf of a shelf path (none, "", ".tavik/storage"
// and trailing "/" name the root), or kOutsideShelf.
Answer<std::filesystem::path> shelf_target(const std::filesystem::path& project_folder,
                                           const std::optional<std::string>& shelf_path);
// Where a shelf or server file lands in the project proper: the shelf
// prefix removed, any other safe path kept whole; none when unsafe or empty.
std::optional<std::string> landing_rel_path(std::string_view shelf_path);
// The landing of an adopted file: its shelf folder and its filed name.
std::optional<std::string> adopted_landing(std::string_view shelf_path, const std::filesystem::path& source,
                                           const std::optional<std::string>& display_name);
// `current` with its last segment replaced by the trimmed `new_name`.
Answer<std::string> renamed_shelf_path(std::string_view current, std::string_view new_name);
// The shelf path a file rename leads to (the file keeps its extension).
Answer<std::string> planned_shelf_rename(const std::filesystem::path& project_folder, std::string_view current,
                                         std::string_view new_name);
// `name` for n = 1, else "<stem> <n><ext>" in `folder`.
std::filesystem::path numbered_project_path(const std::filesystem::path& folder, std::string_view name,
                                            std::uint32_t n);
// The first numbered path whose lookup (links followed) fails. Blocking.
std::filesystem::path free_project_path(const std::filesystem::path& folder, std::string_view name);
// The path of a shelf document, or "not a shelf document: <name>".
Answer<std::filesystem::path> doc_path(const std::filesystem::path& project_folder, std::string_view name);

// Whether `path` stays below (or at) `base` once the symbolic links of its
// folders are resolved: the last component itself is not followed, so a
// link there is judged where it stands. Blocking.
bool confined_below(const std::filesystem::path& base, const std::filesystem::path& path);

// Every file below the shelf, sorted by `rel_path`; never fails. Blocking.
std::vector<StorageFile> read_shelf(const std::filesystem::path& project_folder);
// The shelf files' paths less the three documents.
std::set<std::string> collect_shelf_refs(const std::vector<StorageFile>& shelf);

// ---- Commands ----------------------------------------------------------

runtime::Task<StorageListing> project_storage_list(Session session, Client client);

runtime::Task<Answer<collab_media::SyncUpReport>> project_storage_upload(platform::AppHandle* app, Session session,
                                                                         Client client,
                                                                         std::string expected_project_id,
                                                                         std::vector<std::string> paths,
                                                                         std::optional<std::string> folder);
runtime::Task<Answer<std::string>> project_storage_adopt(platform::AppHandle* app, Session session,
                                                         std::string expected_project_id, std::string rel_path,
                                                         std::optional<std::string> display_name);
runtime::Task<Answer<std::string>> project_storage_download(platform::AppHandle* app, Session session,
                                                            Client client, std::string rel_path);

runtime::Task<Answer<void>> project_storage_mkdir(Session session, std::string expected_project_id,
                                                  std::string rel_path);
runtime::Task<Answer<std::string>> project_storage_rename_file(Session session, Client client,
                                                               std::string expected_project_id,
                                                               std::string rel_path, std::string name);
runtime::Task<Answer<std::string>> project_storage_rename_folder(Session session, std::string expected_project_id,
                                                                 std::string rel_path, std::string name);
runtime::Task<Answer<void>> project_storage_delete_folder(Session session, std::string expected_project_id,
                                                          std::string rel_path);
runtime::Task<Answer<void>> project_storage_delete_file(Session session, std::string expected_project_id,
                                                        std::string rel_path);

runtime::Task<Answer<void>> project_storage_trash_remote(Session session, Client client,
                                                         std::string expected_project_id, std::string rel_path);
runtime::Task<Answer<void>> project_storage_restore_remote(Session session, Client client,
                                                           std::string expected_project_id, std::string rel_path);
runtime::Task<Answer<void>> project_storage_purge_remote(Session session, Client client,
                                                         std::string expected_project_id, std::string rel_path);
runtime::Task<Answer<std::vector<TrashedFile>>> project_storage_list_trash(Session session, Client client,
                                                                           std::string expected_project_id);
runtime::Task<Answer<std::optional<std::string>>> project_storage_read_doc(Session session, std::string name,
                                                                           std::string expected_project_id);
runtime::Task<Answer<void>> project_storage_write_doc(Session session, std::string name, std::string content,
                                                      std::string expected_project_id);

}  // namespace tavik::commands::project_storage

namespace tavik::json {

template <>
struct Codec<commands::project_storage::StorageFile> : Record<commands::project_storage::StorageFile, "StorageFile"> {
    using F = commands::project_storage::StorageFile;
    static constexpr auto fields = std::tuple{
        field<"rel_path">(&F::rel_path),         field<"name">(&F::name),
        field<"size">(&F::size),                 field<"media_id">(&F::media_id),
        field<"file_path">(&F::file_path),       field<"content_hash">(&F::content_hash),
        field<"uploaded_by">(&F::uploaded_by),   field<"stream_url">(&F::stream_url),
        field<"thumb_url">(&F::thumb_url),
    };
};

template <>
struct Codec<commands::project_storage::StorageListing>
    : Record<commands::project_storage::StorageListing, "StorageListing"> {
    using L = commands::project_storage::StorageListing;
    static constexpr auto fields = std::tuple{field<"root">(&L::root), field<"local">(&L::local),
                                              field<"remote">(&L::remote), field<"shared">(&L::shared)};
};

template <>
struct Codec<commands::project_storage::TrashedFile> : Record<commands::project_storage::TrashedFile, "TrashedFile"> {
    using T = commands::project_storage::TrashedFile;
    static constexpr auto fields = std::tuple{
        field<"rel_path">(&T::rel_path),       field<"name">(&T::name),
        field<"size">(&T::size),               field<"uploaded_by">(&T::uploaded_by),
        field<"trashed_by">(&T::trashed_by),   field<"trashed_at">(&T::trashed_at),
        field<"stream_url">(&T::stream_url),   field<"thumb_url">(&T::thumb_url),
    };
};

}  // namespace tavik::json

// Compiled once, in project_storage.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_storage::StorageFile);
TAVIK_JSON_EXTERN(tavik::commands::project_storage::StorageListing);
TAVIK_JSON_EXTERN(tavik::commands::project_storage::TrashedFile);

#pragma once
// Who last wrote a project folder. After every multi-file save (and after a
// claim) `.tavik/materialization.json` records which catalogue Timeline head
// the folder's files were written from and the BLAKE3 of each file written:
//
//   {
//     "schema": 1,
//     "project_id": "…" | null,
//     "timeline_document_id": "…" | null,
//     "timeline_head": {"revision": 7, "revision_id": "…"} | null,
//     "files": {"media/index.tavik": "<64 hex>", …}
//   }
//
// The stamp is advisory: a missing, unreadable or unknown stamp blocks
// nothing; it only makes a save keep files it cannot prove it wrote and
// makes an open treat the folder as written elsewhere.
//
//   auto stamp = co_await read_stamp(root / ".tavik");
//   auto view = catalog_timeline(repo, id, stamp ? &*stamp : nullptr);
//   switch (classify_folder_writer(stamp, id, *view)) { … }

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/contract.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::workspace_materialization {

inline constexpr std::uint32_t kStampSchema = 1;
inline constexpr std::string_view kStampFileName = "materialization.json";

struct TimelineHead {
    std::uint64_t revision = 0;
    types::project_model::RevisionId revision_id;

    friend bool operator==(const TimelineHead&, const TimelineHead&) = default;
};

struct MaterializationStamp {
    std::uint32_t schema = kStampSchema;
    std::optional<types::project_model::ProjectId> project_id;
    std::optional<types::project_model::DocumentId> timeline_document_id;
    std::optional<TimelineHead> timeline_head;  // none exactly when there is no document id
    // Key relative to the sidecar ("sequences/seq-….tavik") to content_hash.
    std::map<std::string, std::string> files;

    friend bool operator==(const MaterializationStamp&, const MaterializationStamp&) = default;
};

// The catalogue's Timeline of a project, computed on demand.
struct CatalogTimeline {
    types::project_model::DocumentId document_id;
    types::project_model::RevisionId head_revision_id;
    std::uint64_t head_revision = 0;
    // The catalogue's revision under the stamp's head number, when it holds
    // one and that number is not above the head.
    std::optional<types::project_model::RevisionId> revision_at_stamp;

    friend bool operator==(const CatalogTimeline&, const CatalogTimeline&) = default;
};

enum class FolderWriter : std::uint8_t {
    Unknown,               // no usable stamp, another project's, or nothing to compare with
    StampWithoutTimeline,  // this project's stamp naming no Timeline document
    ThisCatalog,           // the stamp's head is one this catalogue holds
    AnotherCatalog,        // another document, a newer head, or a revision this catalogue lacks
};

// The enumerator's name.
std::string_view to_text(FolderWriter writer);

// `<sidecar>/materialization.json`.
std::filesystem::path stamp_path(const std::filesystem::path& sidecar_dir);

// The stamp as its file holds it; none for a missing file (silently), an
// unreadable or malformed one, or another schema (each logged as a warning).
std::optional<MaterializationStamp> read_stamp_blocking(const std::filesystem::path& sidecar_dir);
runtime::Task<std::optional<MaterializationStamp>> read_stamp(std::filesystem::path sidecar_dir);

// The stamp in its file form: two-space indentation, keys in order, files
// sorted by key.
json::Result<std::string> stamp_text(const MaterializationStamp& stamp);

// Replaces the stamp atomically. A failure is logged and swallowed: the old
// stamp then stays, which only makes later saves and opens more careful.
runtime::Task<void> write_stamp(std::filesystem::path sidecar_dir, MaterializationStamp stamp);

// `path` below `base`, its components joined with "/"; the empty key for
// `base` itself; none when `path` is not under `base` or a component is
// "..", a root or not UTF-8. Lexical: no file-system access.
std::optional<std::string> relative_key(const std::filesystem::path& base, const std::filesystem::path& path);

// BLAKE3 as 64 lower-case hexadecimal digits.
std::string content_hash(std::string_view bytes);

// The newest revision of `document` numbered at most `bound` (any when
// none): its id and number; none when there is no such revision.
state::local_project_repository::RepositoryResult<
    std::optional<std::pair<types::project_model::RevisionId, std::uint64_t>>>
revision_at_or_below(state::local_project_repository::SqliteProjectRepository& repository,
                     const types::project_model::DocumentId& document, std::optional<std::uint64_t> bound);

// The catalogue's view of the project's Timeline, with the revision under the
// stamp's head number when a stamp is given; none without a Timeline
// document or without revisions.
state::local_project_repository::RepositoryResult<std::optional<CatalogTimeline>> catalog_timeline(
    state::local_project_repository::SqliteProjectRepository& repository,
    const types::project_model::ProjectId& project_id, const MaterializationStamp* stamp);

FolderWriter classify_folder_writer(const std::optional<MaterializationStamp>& stamp,
                                    const std::optional<types::project_model::ProjectId>& project_id,
                                    const std::optional<CatalogTimeline>& catalog);

// What a workspace writer knows of the folder it is about to write.
struct WriteTarget {
    std::optional<MaterializationStamp> stamp;
    std::filesystem::path root;
    std::optional<types::project_model::ProjectId> project_id;  // from meta.json, when a UUID
    std::optional<CatalogTimeline> catalog;
    FolderWriter writer = FolderWriter::Unknown;
};

// Reads the stamp and the folder's id, and, when there is an id and the
// window's catalogue is ready, the catalogue's Timeline (a failure is
// logged as "catalog Timeline unreadable for stamp" and taken as none).
runtime::Task<WriteTarget> write_target(std::filesystem::path sidecar_dir, state::app::AppState& state);

// Whether the writer of `target` may count `path` as its own: the file lies
// in the sidecar, can be read, the folder is this writer's and the stamp
// records exactly the file's current bytes. Blocking (reads the file).
bool written_by_this_writer(const WriteTarget& target, const std::filesystem::path& sidecar_dir,
                            const std::filesystem::path& path);

// The stamp a successful save leaves: the target's id and catalogue view,
// and the hash of each written file that lies in the sidecar (a later write
// of the same key wins).
MaterializationStamp stamp_for_written_files(
    const WriteTarget& target, const std::filesystem::path& sidecar_dir,
    const std::vector<std::pair<std::filesystem::path, std::string_view>>& written);

// Records this catalogue as the writer of a folder whose files it did not
// write: hashes the files a save of `project` would write as they lie on
// disk now (unreadable ones are left out) and stamps them with the
// catalogue's current Timeline head. A catalogue error is ProjectRepository
// and writes no stamp.
runtime::Task<Result<void>> claim_adopted_folder(const types::ProjectState& project, std::filesystem::path root,
                                                 state::local_project_repository::SqliteProjectRepository& repository,
                                                 types::project_model::ProjectId project_id);

}  // namespace tavik::commands::project::workspace_materialization

template <>
struct tavik::json::Codec<tavik::commands::project::workspace_materialization::TimelineHead>
    : tavik::json::Record<tavik::commands::project::workspace_materialization::TimelineHead, "TimelineHead"> {
    using T = tavik::commands::project::workspace_materialization::TimelineHead;
    static constexpr auto fields = std::tuple{field<"revision">(&T::revision), field<"revision_id">(&T::revision_id)};
};

template <>
struct tavik::json::Codec<tavik::commands::project::workspace_materialization::MaterializationStamp>
    : tavik::json::Record<tavik::commands::project::workspace_materialization::MaterializationStamp,
                          "MaterializationStamp"> {
    using T = tavik::commands::project::workspace_materialization::MaterializationStamp;
    static constexpr auto fields = std::tuple{
        field<"schema">(&T::schema),
        field<"project_id">(&T::project_id).with_default(),
        field<"timeline_document_id">(&T::timeline_document_id).with_default(),
        field<"timeline_head">(&T::timeline_head).with_default(),
        field<"files">(&T::files),
    };
};

// Compiled once, in workspace_materialization.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::workspace_materialization::TimelineHead);
TAVIK_JSON_EXTERN(tavik::commands::project::workspace_materialization::MaterializationStamp);

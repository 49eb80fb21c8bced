#pragma once
// The two small bookkeeping files of a synced project's timeline beside the
// head file, in the credential folder:
//   "project-sync-timeline-unsent-{project}.json"  {"base":…|null,"last":…,"count":n}
//     how many distinct local timeline states were made on top of the head
//     `base` (a content hash) and not yet sent;
//   "project-sync-timeline-edit-{project}.json"    {"contentHash":…,"editedAt":…}
//     since when the local timeline has had its present content.
// Both are written through `utils::write_bytes_atomic` (whole records under
// concurrent writers and kills); a failure only logs, the caller's value
// still holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project::project_sync_timeline_unsent {

struct UnsentEdits {
    std::optional<std::string> base;
    std::string last;
    std::uint32_t count = 0;

    friend bool operator==(const UnsentEdits&, const UnsentEdits&) = default;
};

struct EditStamp {
    std::string content_hash;
    tavik::json::UtcDateTime edited_at;

    friend bool operator==(const EditStamp&, const EditStamp&) = default;
};

std::optional<std::filesystem::path> unsent_path(const types::project_model::ProjectId& project);
std::optional<std::filesystem::path> edit_stamp_path(const types::project_model::ProjectId& project);

std::optional<UnsentEdits> read_unsent(const std::filesystem::path& path);
// `last`: the local timeline's content hash now; `base`: the known server
// head's content hash. The same state counted twice counts once; a new base
// restarts at 1; coming back to the base clears the file and answers 0.
runtime::Task<std::uint32_t> count_unsent_edit(std::filesystem::path path, std::string last,
                                               std::optional<std::string> base);

std::optional<EditStamp> read_edit_stamp(const std::filesystem::path& path);
// The time at which `content_hash` was first seen: the stored stamp's when it
// names that content, else `fallback` (recorded for next time). Without a
// credential folder (`path` none) simply `fallback`.
runtime::Task<tavik::json::UtcDateTime> edit_time(std::optional<std::filesystem::path> path, std::string content_hash,
                                           tavik::json::UtcDateTime fallback);

}  // namespace tavik::commands::project::project_sync_timeline_unsent

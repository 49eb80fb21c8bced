#pragma once
// The head file of a synced project's timeline: the server head this device
// last agreed on for one account, the agreed document itself and how far the
// local catalogue was reconciled with it. It lives in the credential folder
// as "project-sync-timeline-{project}.json"; the catalogue keeps a durable
// copy of every installed head under "timeline_progress" of the installing
// operation's payload, from which a lost or stale file is recovered.
//
//   {"serverOrigin":"https://…","accountId":"u1","remoteRevision":7,
//    "contentHash":"…","base":{…},"localRevision":3,"operationProtocol":true}
//
// A record of another server or account reads as none. Every write goes
// through `utils::write_bytes_atomic` (a unique temporary and this process's
// lock per destination), so the flush, a download, conflict resolution and
// the overlay never clobber one another's temporary for one project.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::server {
struct AccountBearer;
}
namespace tavik::state {
class LocalProjectCatalog;
}

namespace tavik::commands::project::project_sync_timeline_head {

inline constexpr std::string_view kDurableProgressKey = "timeline_progress";

struct TimelineHead {
    std::string content_hash;
    std::uint64_t revision = 0;

    friend bool operator==(const TimelineHead&, const TimelineHead&) = default;
};

struct StoredHead {
    std::string server_origin;
    std::string account_id;
    std::uint64_t remote_revision = 0;
    std::string content_hash;
    std::optional<nlohmann::json> base;
    std::uint64_t local_revision = 0;
    std::optional<nlohmann::json> local_base;
    bool operation_protocol = false;

    friend bool operator==(const StoredHead&, const StoredHead&) = default;
};

// The head file's name and path; none without a credential folder.
std::string head_file_name(const types::project_model::ProjectId& project);
std::optional<std::filesystem::path> head_path(const types::project_model::ProjectId& project);

// The whole record (`StoredHeadFile`): an object (unknown keys ignored) or an
// array of the values in table order; the first four keys are required.
tavik::json::Result<StoredHead> read_stored_head(const nlohmann::json& value);
// Compact, keys in table order, `base` and `localBase` only when present.
tavik::json::Result<std::string> write_stored_head(const StoredHead& record);

std::optional<StoredHead> load_stored_at(const std::filesystem::path& path, const server::AccountBearer& bearer);
// The same record, shared: the file's parse is kept for this process while
// its (device, inode, size, modification and change times) stay the same.
// Every writer replaces the file by rename, so a new record is a new inode; a
// file changed within the last seconds is read again whatever its stamp, so
// an in-place rewrite inside one clock tick is never missed. A file read
// again whose bytes are those the kept record was parsed from (BLAKE3 of
// the bytes) answers that record without parsing it twice.
std::shared_ptr<const StoredHead> load_stored_shared(const std::filesystem::path& path,
                                                     const server::AccountBearer& bearer);
// (contentHash, remoteRevision), reading the four head fields only.
std::optional<std::pair<std::string, std::uint64_t>> load_head_for(const std::filesystem::path& path,
                                                                   std::string_view server_origin,
                                                                   std::string_view account_id);

StoredHead live_progress(const server::AccountBearer& bearer, const TimelineHead& head, const nlohmann::json& base,
                         std::uint64_t local_revision, std::optional<nlohmann::json> local_base);
runtime::Task<Result<void>> store_live_progress_at(std::filesystem::path path, server::AccountBearer bearer,
                                                   TimelineHead head, nlohmann::json base,
                                                   std::uint64_t local_revision,
                                                   std::optional<nlohmann::json> local_base);

// The record's base when it hashes to its `contentHash`.
std::optional<nlohmann::json> agreed_base(StoredHead record);
// The same check without a copy: the record's own base, or null. For a record
// `load_stored_shared` gave, the answer is remembered with the parse.
const nlohmann::json* agreed_base_of(const StoredHead& record);

runtime::Task<Result<void>> record_downloaded_head(types::project_model::ProjectId project,
                                                   server::AccountBearer bearer, std::uint64_t revision,
                                                   nlohmann::json base);

// The newest head known to the file or the catalogue's durable copies.
std::expected<std::optional<StoredHead>, std::string> recover_progress(const state::LocalProjectCatalog& catalog,
                                                                       const types::project_model::ProjectId& project,
                                                                       const server::AccountBearer& bearer,
                                                                       std::optional<StoredHead> stored);
// The same, sharing the record it keeps (no copy of a whole base).
std::expected<std::shared_ptr<const StoredHead>, std::string> recover_progress(
    const state::LocalProjectCatalog& catalog, const types::project_model::ProjectId& project,
    const server::AccountBearer& bearer, std::shared_ptr<const StoredHead> stored);

}  // namespace tavik::commands::project::project_sync_timeline_head

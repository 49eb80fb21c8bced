#pragma once
// The wire of the live timeline sync: reading the server's timeline
// document (incrementally, by replaying the operations committed since the
// agreed revision, or whole) and committing a batch of timeline edits as one
// transaction against the revision it was made on.
//
// The server raises the document's revision by one per accepted
// transaction. A commit is named by a version 5 UUID of the project, the
// base revision, the new document's hash and the edit ids, so a batch sent
// twice (after a crash between the server's acceptance and our record of
// it) is the same commit, which the server recognises instead of applying
// it again. Failures are texts; "conflict" (our stored revision is ahead of
// the server) and "conflict-retry" (the revision race was lost) are for the
// caller to act on.
//
//   auto remote = co_await read(client, bearer, project, stored);
//   auto head = co_await commit(client, bearer, project, **remote, edits, candidate, saved_at);

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "state/timeline_action.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server
namespace tavik::commands::project::project_sync_timeline_head {
struct StoredHead;
struct TimelineHead;
}  // namespace tavik::commands::project::project_sync_timeline_head

namespace tavik::commands::project::project_sync_timeline_wire {

// The standard name space of OIDs (RFC 4122), for the version 5 ids of
// commits and of rebuilt edits.
inline constexpr utils::Uuid kUuidNamespaceOid{utils::Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                                                  0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

// The server's state as replayed here.
struct Remote {
    std::optional<std::string> saved_at;
    nlohmann::json document;
    std::set<utils::Uuid> edit_ids;  // edits replayed from the stream in this read
    std::uint64_t revision = 0;
    // Known once `read` checked it: the document hash of `document`, and
    // whether `document` was replayed from the stored head's agreed base.
    std::optional<std::string> content_hash;
    bool from_agreed_base = false;
    // Only from `read_sharing_base`: `document` is left null because it is,
    // value for value, the stored head's own agreed base.
    bool document_is_stored_base = false;
};

// GET …/documents/timeline/sequence-revisions.
struct TimelineSequenceClocks {
    std::uint64_t revision = 0;
    std::map<std::string, std::uint64_t> sequences;
};

template <class T>
using WireResult = std::expected<T, std::string>;

// None when the server holds no timeline document.
runtime::Task<WireResult<std::optional<Remote>>> read(
    const server::TavikServerClient& client, const server::AccountBearer& account,
    types::project_model::ProjectId project, std::optional<project_sync_timeline_head::StoredHead> stored);
// The same read from a shared head record (no copy of its base is kept
// beyond the one the replay starts from).
runtime::Task<WireResult<std::optional<Remote>>> read(
    const server::TavikServerClient& client, const server::AccountBearer& account,
    types::project_model::ProjectId project, std::shared_ptr<const project_sync_timeline_head::StoredHead> stored);
// The same read, except that when nothing is replayed the agreed base is
// not copied into `document` (see `document_is_stored_base`): a caller that
// finds nothing to do reads it in place, any other copies it first.
runtime::Task<WireResult<std::optional<Remote>>> read_sharing_base(
    const server::TavikServerClient& client, const server::AccountBearer& account,
    types::project_model::ProjectId project, std::shared_ptr<const project_sync_timeline_head::StoredHead> stored);

// `edits` non-empty or not: a commit with no edits still carries the
// metadata and the whole-document patch. `saved_at` is RFC 3339.
runtime::Task<WireResult<project_sync_timeline_head::TimelineHead>> commit(
    const server::TavikServerClient& client, const server::AccountBearer& account,
    types::project_model::ProjectId project, Remote base, std::vector<state::TimelineEdit> edits,
    nlohmann::json new_document, std::string saved_at);

// "timeline:v2:{project}:{base revision}:{new hash}:[{id}, {id}]" under the
// OID name space.
utils::Uuid commit_id(const types::project_model::ProjectId& project, std::uint64_t base_revision,
                      std::string_view content_hash, std::span<const state::TimelineEdit> edits);

WireResult<nlohmann::json> transaction_body(const types::project_model::ProjectId& project, const Remote& base,
                                            std::span<const state::TimelineEdit> edits,
                                            const nlohmann::json& new_document,
                                            const std::map<std::string, std::uint64_t>& sequence_revisions,
                                            std::string_view saved_at);

// Replays a slice of the server's operation records onto `document` at
// `revision`.
WireResult<Remote> replay_remote(nlohmann::json document, std::uint64_t revision, const nlohmann::json& operations);

// The document at protocol version 2, without an active sequence.
nlohmann::json upgraded(nlohmann::json document);

// Whether a document's "version" is the JSON integer 2 (not 2.0, not "2").
bool is_version_two(const nlohmann::json& document);

}  // namespace tavik::commands::project::project_sync_timeline_wire

namespace tavik::json {
template <>
struct Codec<commands::project::project_sync_timeline_wire::TimelineSequenceClocks>
    : Record<commands::project::project_sync_timeline_wire::TimelineSequenceClocks, "TimelineSequenceClocks"> {
    using S = commands::project::project_sync_timeline_wire::TimelineSequenceClocks;
    static constexpr auto fields = std::tuple{field<"revision">(&S::revision), field<"sequences">(&S::sequences)};
};
}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::commands::project::project_sync_timeline_wire::TimelineSequenceClocks);

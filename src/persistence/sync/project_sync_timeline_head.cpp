#include "persistence/sync/project_sync_timeline_head.hpp"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "persistence/sync/project_sync_timeline_document.hpp"
#include "server/client.hpp"
#include "server/token_store.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::project::project_sync_timeline_head {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace repo = state::local_project_repository;

namespace {

// A head record carries a whole timeline document, twice at most.
constexpr std::uintmax_t kHeadFileLimit = std::uintmax_t{1} << 30;

json::Error head_error(std::string text) { return json::Error(std::move(text)); }

const Json* head_member(const Json& value, std::string_view key, std::size_t position) {
    if (value.is_array()) return position < value.size() ? &value[position] : nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

json::Result<std::string> head_text(const Json* v, std::string_view key) {
    if (v == nullptr) return std::unexpected(head_error(fmt::format("missing field `{}`", key)));
    if (!v->is_string()) return std::unexpected(head_error(fmt::format("field `{}` is not a string", key)));
    return v->get<std::string>();
}

json::Result<std::uint64_t> head_count(const Json* v, std::string_view key) {
    if (v == nullptr) return std::unexpected(head_error(fmt::format("missing field `{}`", key)));
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
        return std::unexpected(head_error(fmt::format("field `{}` is not an unsigned integer", key)));
    }
    return v->get<std::uint64_t>();
}

std::optional<Json> read_head_tree(const fs::path& path) {
    auto bytes = utils::read_file_bytes(path, kHeadFileLimit);
    if (!bytes) return std::nullopt;
    auto tree = json::parse_value(*bytes);
    if (!tree) return std::nullopt;
    return std::move(*tree);
}

bool same_account(const StoredHead& record, std::string_view origin, std::string_view account) {
    return record.server_origin == origin && record.account_id == account;
}

// What identifies one version of a head file on disk.
struct HeadFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const HeadFileStamp&, const HeadFileStamp&) = default;
};

std::int64_t head_stamp_ns(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
}

std::optional<HeadFileStamp> head_file_stamp(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return HeadFileStamp{info.st_dev, info.st_ino, info.st_size, head_stamp_ns(info.st_mtim),
                         head_stamp_ns(info.st_ctim)};
}

// File times come from a coarse clock: two writes in place within one tick
// can leave the same stamp, so a stamp this recent proves nothing yet.
bool head_stamp_settled(const HeadFileStamp& stamp) {
    constexpr std::int64_t kSettledNs = std::int64_t{2'000'000'000};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return now - stamp.modified_ns > kSettledNs && now - stamp.changed_ns > kSettledNs;
}

struct ParsedHeadFile {
    HeadFileStamp stamp;
    std::shared_ptr<const StoredHead> record;
    std::optional<bool> base_agrees;
    // The bytes the record was parsed from: a file whose stamp proves
    // nothing (too recent, or rewritten) but whose bytes are these again
    // parses to this very record.
    utils::Digest32 bytes_digest{};
};

// The parsed head files of this process, by path. A handful of projects at
// most are synced at once; past that the table starts over.
struct ParsedHeadFiles {
    std::mutex mutex;
    std::map<std::string, ParsedHeadFile> files;
};
constexpr std::size_t kParsedHeadFilesKept = 16;

ParsedHeadFiles& parsed_head_files() {
    static ParsedHeadFiles table;
    return table;
}

std::shared_ptr<const StoredHead> parse_head_bytes(std::string_view bytes) {
    auto tree = json::parse_value(bytes);
    if (!tree) return nullptr;
    auto record = read_stored_head(*tree);
    if (!record) return nullptr;
    return std::make_shared<const StoredHead>(std::move(*record));
}

bool base_hashes_to_its_head(const StoredHead& record) {
    if (!record.base) return false;
    auto hash = project_sync_timeline_document::document_hash(*record.base);
    return hash && *hash == record.content_hash;
}

}  // namespace

json::Result<StoredHead> read_stored_head(const Json& value) {
    if (!value.is_object() && !value.is_array()) return std::unexpected(head_error("head record is not an object"));
    StoredHead out;
    // Positions follow the table: serverOrigin, accountId, remoteRevision,
    // contentHash, base, localRevision, localBase, operationProtocol.
    auto origin = head_text(head_member(value, "serverOrigin", 0), "serverOrigin");
    if (!origin) return std::unexpected(origin.error());
    auto account = head_text(head_member(value, "accountId", 1), "accountId");
    if (!account) return std::unexpected(account.error());
    auto remote = head_count(head_member(value, "remoteRevision", 2), "remoteRevision");
    if (!remote) return std::unexpected(remote.error());
    auto hash = head_text(head_member(value, "contentHash", 3), "contentHash");
    if (!hash) return std::unexpected(hash.error());
    out.server_origin = std::move(*origin);
    out.account_id = std::move(*account);
    out.remote_revision = *remote;
    out.content_hash = std::move(*hash);
    if (const Json* base = head_member(value, "base", 4)) out.base = *base;
    if (const Json* local = head_member(value, "localRevision", 5)) {
        auto n = head_count(local, "localRevision");
        if (!n) return std::unexpected(n.error());
        out.local_revision = *n;
    }
    if (const Json* local_base = head_member(value, "localBase", 6)) out.local_base = *local_base;
    if (const Json* protocol = head_member(value, "operationProtocol", 7)) {
        if (!protocol->is_boolean()) return std::unexpected(head_error("field `operationProtocol` is not a boolean"));
        out.operation_protocol = protocol->get<bool>();
    }
    return out;
}

json::Result<std::string> write_stored_head(const StoredHead& record) {
    std::string out = "{";
    auto add = [&](std::string_view key, const Json& value) -> json::Result<void> {
        auto text = json::to_canonical_json(value);
        if (!text) return std::unexpected(text.error());
        if (out.size() > 1) out += ',';
        out += Json(std::string(key)).dump();
        out += ':';
        out += *text;
        return {};
    };
    for (auto step : {add("serverOrigin", record.server_origin), add("accountId", record.account_id),
                      add("remoteRevision", record.remote_revision), add("contentHash", record.content_hash)}) {
        if (!step) return std::unexpected(step.error());
    }
    if (record.base) {
        if (auto s = add("base", *record.base); !s) return std::unexpected(s.error());
    }
    if (auto s = add("localRevision", record.local_revision); !s) return std::unexpected(s.error());
    if (record.local_base) {
        if (auto s = add("localBase", *record.local_base); !s) return std::unexpected(s.error());
    }
    if (auto s = add("operationProtocol", record.operation_protocol); !s) return std::unexpected(s.error());
    out += '}';
    return out;
}

std::string head_file_name(const types::project_model::ProjectId& project) {
    return fmt::format("project-sync-timeline-{}.json", project.to_string());
}

std::optional<fs::path> head_path(const types::project_model::ProjectId& project) {
    return server::token_store::sibling_path(head_file_name(project));
}

std::optional<StoredHead> load_stored_at(const fs::path& path, const server::AccountBearer& bearer) {
    auto tree = read_head_tree(path);
    if (!tree) return std::nullopt;
    auto record = read_stored_head(*tree);
    if (!record || !same_account(*record, bearer.base_url, bearer.user_id)) return std::nullopt;
    return std::move(*record);
}

std::shared_ptr<const StoredHead> load_stored_shared(const fs::path& path, const server::AccountBearer& bearer) {
    ParsedHeadFiles& table = parsed_head_files();
    const std::string key = path.string();
    // The stamp is taken before the read: a file replaced in between is
    // kept under the older stamp and so read again next time, never the
    // other way round.
    const std::optional<HeadFileStamp> stamp = head_file_stamp(path);
    std::shared_ptr<const StoredHead> record;
    bool found = false;
    if (stamp && head_stamp_settled(*stamp)) {
        std::lock_guard lock(table.mutex);
        if (auto it = table.files.find(key); it != table.files.end() && it->second.stamp == *stamp) {
            record = it->second.record;
            found = true;
        }
    }
    if (!found) {
        std::optional<std::string> bytes;
        if (stamp) {
            if (auto read = utils::read_file_bytes(path, kHeadFileLimit)) bytes = std::move(*read);
        }
        const utils::Digest32 digest = bytes ? utils::blake3(*bytes) : utils::Digest32{};
        std::optional<bool> base_agrees;
        if (bytes) {
            // Hashing the bytes costs a small part of parsing them again.
            std::lock_guard lock(table.mutex);
            if (auto it = table.files.find(key); it != table.files.end() && it->second.bytes_digest == digest) {
                record = it->second.record;
                base_agrees = it->second.base_agrees;
            }
        }
        if (bytes && !record) record = parse_head_bytes(*bytes);
        std::lock_guard lock(table.mutex);
        if (!stamp || !record) {
            table.files.erase(key);
        } else {
            if (table.files.size() >= kParsedHeadFilesKept && !table.files.contains(key)) table.files.clear();
            table.files[key] = ParsedHeadFile{*stamp, record, base_agrees, digest};
        }
    }
    if (!record || !same_account(*record, bearer.base_url, bearer.user_id)) return nullptr;
    return record;
}

const Json* agreed_base_of(const StoredHead& record) {
    if (!record.base) return nullptr;
    ParsedHeadFiles& table = parsed_head_files();
    {
        std::lock_guard lock(table.mutex);
        for (const auto& [path, file] : table.files) {
            if (file.record.get() == &record && file.base_agrees) return *file.base_agrees ? &*record.base : nullptr;
        }
    }
    const bool agrees = base_hashes_to_its_head(record);
    {
        // A shared record is never changed, and while the table holds it no
        // other record can sit at its address.
        std::lock_guard lock(table.mutex);
        for (auto& [path, file] : table.files) {
            if (file.record.get() == &record) file.base_agrees = agrees;
        }
    }
    return agrees ? &*record.base : nullptr;
}

std::optional<std::pair<std::string, std::uint64_t>> load_head_for(const fs::path& path, std::string_view server_origin,
                                                                   std::string_view account_id) {
    auto tree = read_head_tree(path);
    if (!tree || (!tree->is_object() && !tree->is_array())) return std::nullopt;
    auto origin = head_text(head_member(*tree, "serverOrigin", 0), "serverOrigin");
    auto account = head_text(head_member(*tree, "accountId", 1), "accountId");
    auto remote = head_count(head_member(*tree, "remoteRevision", 2), "remoteRevision");
    auto hash = head_text(head_member(*tree, "contentHash", 3), "contentHash");
    if (!origin || !account || !remote || !hash) return std::nullopt;
    if (*origin != server_origin || *account != account_id) return std::nullopt;
    return std::pair{std::move(*hash), *remote};
}

StoredHead live_progress(const server::AccountBearer& bearer, const TimelineHead& head, const Json& base,
                         std::uint64_t local_revision, std::optional<Json> local_base) {
    StoredHead out;
    out.server_origin = bearer.base_url;
    out.account_id = bearer.user_id;
    out.remote_revision = head.revision;
    out.content_hash = head.content_hash;
    out.base = base;
    out.local_revision = local_revision;
    out.local_base = std::move(local_base);
    const auto version = base.is_object() ? base.find("version") : base.end();
    out.operation_protocol = base.is_object() && version != base.end() && version->is_number_integer() &&
                             version->get<std::int64_t>() == 2;
    return out;
}

runtime::Task<Result<void>> store_live_progress_at(fs::path path, server::AccountBearer bearer, TimelineHead head,
                                                   Json base, std::uint64_t local_revision,
                                                   std::optional<Json> local_base) {
    const StoredHead record = live_progress(bearer, head, base, local_revision, std::move(local_base));
    auto text = write_stored_head(record);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    std::string bytes = std::move(*text);
    auto written = co_await utils::write_bytes_atomic(std::move(path), std::move(bytes));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return Result<void>{};
}

std::optional<Json> agreed_base(StoredHead record) {
    if (!base_hashes_to_its_head(record)) return std::nullopt;
    return std::move(*record.base);
}

runtime::Task<Result<void>> record_downloaded_head(types::project_model::ProjectId project,
                                                   server::AccountBearer bearer, std::uint64_t revision, Json base) {
    const std::optional<fs::path> path = head_path(project);
    if (!path) co_return Result<void>{};
    auto hash = project_sync_timeline_document::document_hash(base);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    const std::optional<StoredHead> present = load_stored_at(*path, bearer);
    const std::uint64_t kept = present ? present->local_revision : 0;
    TimelineHead head{std::move(*hash), revision};
    auto stored = co_await store_live_progress_at(*path, bearer, std::move(head), std::move(base), kept, std::nullopt);
    co_return stored;
}

std::expected<std::shared_ptr<const StoredHead>, std::string> recover_progress(
    const state::LocalProjectCatalog& catalog, const types::project_model::ProjectId& project,
    const server::AccountBearer& bearer, std::shared_ptr<const StoredHead> stored) {
    if (!catalog.available()) return std::unexpected(std::string("Local Timeline catalog is unavailable"));
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(std::string("Local Timeline catalog is unavailable"));
    auto head = repo::load_project_document_head(**repository, project, types::project_model::DocumentKind::Timeline);
    if (!head) return std::unexpected(head.error().to_string());
    if (!*head) return stored;
    const types::project_model::RevisionNumber after{stored ? stored->local_revision : 0};
    auto operations = repo::load_operations(**repository, (*head)->document_id, after);
    if (!operations) return std::unexpected(operations.error().to_string());

    std::shared_ptr<const StoredHead> current = std::move(stored);
    for (const auto& operation : *operations) {
        if (!operation.payload.is_object()) continue;
        auto progress = operation.payload.find(kDurableProgressKey);
        if (progress == operation.payload.end() || progress->is_null()) continue;
        auto candidate = read_stored_head(*progress);
        if (!candidate) return std::unexpected(candidate.error().to_string());
        if (!same_account(*candidate, bearer.base_url, bearer.user_id)) continue;
        if (!base_hashes_to_its_head(*candidate)) return std::unexpected(std::string("Corrupt durable Timeline progress"));
        candidate->local_revision = operation.base_revision.value + 1;
        if (!current || current->remote_revision <= candidate->remote_revision) {
            current = std::make_shared<const StoredHead>(std::move(*candidate));
        }
    }
    return current;
}

std::expected<std::optional<StoredHead>, std::string> recover_progress(const state::LocalProjectCatalog& catalog,
                                                                       const types::project_model::ProjectId& project,
                                                                       const server::AccountBearer& bearer,
                                                                       std::optional<StoredHead> stored) {
    std::shared_ptr<const StoredHead> shared =
        stored ? std::make_shared<const StoredHead>(std::move(*stored)) : nullptr;
    auto recovered = recover_progress(catalog, project, bearer, std::move(shared));
    if (!recovered) return std::unexpected(std::move(recovered.error()));
    if (!*recovered) return std::optional<StoredHead>();
    return std::optional<StoredHead>(**recovered);
}

}  // namespace tavik::commands::project::project_sync_timeline_head

#pragma once
// The server record of one published file and the checks every answer of
// the published-file routes passes before it is trusted, plus the rule that
// published files travel only with the account and server the project's
// Project Sync is bound to. Pure: no files, no state, no server call; each
// failure is one English message the command hands to the page unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::commands::published_files {

template <class T = void>
using Checked = std::expected<T, std::string>;

inline constexpr std::uint64_t kTransferLimitBytes = 5368709120ULL;  // 5 GiB
inline constexpr std::size_t kSafeIdMaxBytes = 512;

enum class PublishedFileStatus { staged, verified, ready, failed };

struct PublishedFileSnapshot {
    std::string published_file_id;
    std::string project_id;
    std::optional<std::string> owner_team_id;
    std::string authority;
    std::string transfer_id;
    std::string display_name;
    std::string content_type;
    std::string content_hash;
    std::uint64_t size_bytes = 0;
    PublishedFileStatus status = PublishedFileStatus::staged;
    std::string created_by_user_id;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> verified_at;
    std::optional<std::string> ready_at;
    std::optional<std::string> trashed_at;
    std::string trashed_by;
    std::optional<std::string> local_path;

    friend bool operator==(const PublishedFileSnapshot&, const PublishedFileSnapshot&) = default;
};

// Reads the answer's own text, so that an extra or a repeated key refuses
// the record: "invalid Published File {label} response: {description}".
Checked<PublishedFileSnapshot> parse_snapshot(std::string_view text, std::string_view label);

// 1 to 512 bytes, equal to its Unicode-trimmed form, no control character
// (below U+0020, U+007F to U+009F); else "{label} must be a trimmed safe ID".
Checked<> validate_safe_id(std::string_view value, std::string_view label);

// The record belongs to this server project and owner team (and file, when
// one was asked for), is team-remote, in one of `accepted`, and well formed.
Checked<> validate_snapshot_for_authority(const PublishedFileSnapshot& snapshot, std::string_view project_id,
                                          const std::optional<std::string>& owner_team_id,
                                          const std::optional<std::string>& expected_published_file_id,
                                          std::span<const PublishedFileStatus> accepted);

// The WHATWG-parsed http(s) URL without credentials, query or fragment,
// serialised with every trailing "/" cut.
Checked<std::string> normalize_server(std::string_view url);

// Published files go only with the account and server Project Sync uses.
Checked<> validate_sync_policy(const std::optional<std::string>& sync_account,
                               const std::optional<std::string>& sync_server, std::string_view account,
                               std::string_view server);

}  // namespace tavik::commands::published_files

template <>
struct tavik::json::Codec<tavik::commands::published_files::PublishedFileStatus>
    : tavik::json::Enum<tavik::commands::published_files::PublishedFileStatus, "PublishedFileStatus"> {
    using S = tavik::commands::published_files::PublishedFileStatus;
    static constexpr auto variants =
        names<S>({{S::staged, "staged"}, {S::verified, "verified"}, {S::ready, "ready"}, {S::failed, "failed"}});
};

template <>
struct tavik::json::Codec<tavik::commands::published_files::PublishedFileSnapshot>
    : tavik::json::Record<tavik::commands::published_files::PublishedFileSnapshot, "PublishedFileSnapshot",
                          tavik::json::strict> {
    using S = tavik::commands::published_files::PublishedFileSnapshot;
    static constexpr auto fields = std::tuple{
        field<"published_file_id">(&S::published_file_id),
        field<"project_id">(&S::project_id),
        field<"owner_team_id">(&S::owner_team_id),
        field<"authority">(&S::authority),
        field<"transfer_id">(&S::transfer_id),
        field<"display_name">(&S::display_name),
        field<"content_type">(&S::content_type),
        field<"content_hash">(&S::content_hash),
        field<"size_bytes">(&S::size_bytes),
        field<"status">(&S::status),
        field<"created_by_user_id">(&S::created_by_user_id),
        field<"created_at">(&S::created_at),
        field<"updated_at">(&S::updated_at),
        field<"verified_at">(&S::verified_at),
        field<"ready_at">(&S::ready_at),
        field<"trashed_at">(&S::trashed_at),
        field<"trashed_by">(&S::trashed_by).with_default(),
        field<"local_path">(&S::local_path),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::published_files::PublishedFileSnapshot);

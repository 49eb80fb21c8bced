#pragma once
// Team AI Studio workspace edits that wait on this device while the product
// server cannot be reached, and their sender.
//
// The waiting edits of one project are one small JSON file beside the
// sign-in credentials (see project_workspaces_team_offline for its path):
// at most one edit per workspace, whatever account made it, and what this
// device last committed for each workspace. Every writing operation holds
// device_waiting_file::LOCK across its read, change and write; the reading
// operations take no lock and count an unreadable file as holding nothing.
//
// An entry of another account pair is never dropped by `forget_at`,
// `made_at` or `settle_at`: it stays for that account's own flush, so no
// edit is lost before it reached the server.
//
// The sender (`replay_at`) reads the file once and sends one edit at a time
// through a `TeamWorkspaceServer`, outside the lock; `made_at` and
// `settle_at` then compare the entry with the copy that was sent, so saves
// kept meanwhile stay waiting, rebased on what the server committed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_workspaces_team_pending {

// Who an edit belongs to: the account's user id and the server origin (base
// URL without trailing "/"), compared byte for byte.
struct AccountPair {
    std::string account_id;
    std::string server_origin;

    friend bool operator==(const AccountPair&, const AccountPair&) = default;
};

struct PendingTeamEdit {
    std::string account_id;
    std::string server_origin;
    nlohmann::json base;      // the workspace this device held when the edit began
    nlohmann::json document;  // what the server is to hold
    std::optional<std::string> title;
    std::uint32_t saves = 1;  // page saves folded in
    json::UtcDateTime saved_at{};
    std::optional<nlohmann::json> create;  // the creation body while the workspace waits to be made

    friend bool operator==(const PendingTeamEdit&, const PendingTeamEdit&) = default;
};

struct SentFrom {
    std::uint64_t revision = 0;  // the base revision of the last edit committed from here
    nlohmann::json document;

    friend bool operator==(const SentFrom&, const SentFrom&) = default;
};

// The whole file; both maps in byte order of their keys.
struct PendingEdits {
    std::map<std::string, PendingTeamEdit> workspaces;
    std::map<std::string, SentFrom> sent_from;

    friend bool operator==(const PendingEdits&, const PendingEdits&) = default;
};

// Why the server did not take an edit.
struct TeamWorkspaceRefusal {
    enum class Kind { Conflict, Offline, Refused };
    Kind kind = Kind::Refused;
    std::string text;  // only for Refused

    static TeamWorkspaceRefusal conflict() { return {Kind::Conflict, {}}; }
    static TeamWorkspaceRefusal offline() { return {Kind::Offline, {}}; }
    static TeamWorkspaceRefusal refused(std::string text) { return {Kind::Refused, std::move(text)}; }

    friend bool operator==(const TeamWorkspaceRefusal&, const TeamWorkspaceRefusal&) = default;
};

// The label of the file in read and write failures.
inline constexpr std::string_view kWaitingEditsLabel = "waiting Team Workspace edits";

// ---- values ---------------------------------------------------------------

// Its `revision` member when that is a non-negative integer, else 0.
std::uint64_t revision_of(const nlohmann::json& value);
std::uint64_t base_revision(const PendingTeamEdit& edit);
// Its string `workspace_id`, else "Team Workspace has no workspace ID".
std::expected<std::string, std::string> workspace_id_of(const nlohmann::json& value);
// The base with the edit's document and title laid in and
// `pending_on_device` true: what the page is shown for a waiting edit.
nlohmann::json shown(const PendingTeamEdit& edit);
// "conflict-retry", "offline" or the refusal's text.
std::string refusal_reason(const TeamWorkspaceRefusal& refusal);
// {commit_id, document, expected_revision[, title]}.
nlohmann::json commit_body(std::string_view commit_id, std::uint64_t expected_revision,
                           const nlohmann::json& document, const std::optional<std::string>& title);
bool belongs_to(const PendingTeamEdit& edit, const AccountPair& pair);

// ---- the file -------------------------------------------------------------

std::expected<PendingEdits, std::string> read_at(const std::filesystem::path& path);

// A page save that waits: folds into the account pair's own entry, or starts
// one on the cached workspace.
std::expected<nlohmann::json, std::string> keep_at(const std::filesystem::path& path, const AccountPair& pair,
                                                   const std::string& workspace_id,
                                                   const std::optional<nlohmann::json>& cached,
                                                   std::uint64_t expected_revision, const nlohmann::json& document,
                                                   const std::optional<std::string>& title, json::UtcDateTime now);
// A creation that waits; the same made workspace twice answers the same.
std::expected<nlohmann::json, std::string> create_at(const std::filesystem::path& path, const AccountPair& pair,
                                                     const nlohmann::json& made, const nlohmann::json& creation_body,
                                                     json::UtcDateTime now);
// Forgets what the account pair keeps for the workspace (its entry and the
// workspace's sent record); an entry of another account pair stays.
std::expected<void, std::string> forget_at(const std::filesystem::path& path, const std::string& workspace_id,
                                           const AccountPair& pair);
// After the server made a waiting creation of `pair`: the save still to
// send on top of `created`, or none.
std::expected<std::optional<PendingTeamEdit>, std::string> made_at(const std::filesystem::path& path,
                                                                   const std::string& workspace_id,
                                                                   const AccountPair& pair,
                                                                   const nlohmann::json& created);
// After the server committed `sent` (the copy the sender read).
std::expected<void, std::string> settle_at(const std::filesystem::path& path, const std::string& workspace_id,
                                           const PendingTeamEdit& sent, const nlohmann::json& committed);

nlohmann::json overlay_at(const std::filesystem::path& path, const AccountPair& pair, const nlohmann::json& value);
nlohmann::json overlay_collection_at(const std::filesystem::path& path, const AccountPair& pair,
                                     const nlohmann::json& collection);
bool is_waiting_at(const std::filesystem::path& path, const AccountPair& pair, const std::string& workspace_id);
std::optional<nlohmann::json> made_here_at(const std::filesystem::path& path, const AccountPair& pair,
                                           const std::string& workspace_id);
std::uint32_t count_at(const std::filesystem::path& path, const AccountPair& pair);

// ---- the sender -----------------------------------------------------------

using Outcome = std::expected<nlohmann::json, TeamWorkspaceRefusal>;

// Where waiting edits go; any implementation drives the sender.
class TeamWorkspaceServer {
public:
    virtual ~TeamWorkspaceServer() = default;
    virtual runtime::Task<Outcome> head(std::string workspace_id) = 0;
    virtual runtime::Task<Outcome> commit(std::string workspace_id, nlohmann::json body) = 0;
    virtual runtime::Task<Outcome> create(nlohmann::json body) = 0;
};

struct Replayed {
    // In the order sent; a workspace made whose following save was not
    // taken is among them, as the server created it.
    std::vector<nlohmann::json> committed;
    std::optional<std::string> reason;      // the first reason, "offline" whenever the walk met it
};

runtime::Task<Replayed> replay_at(TeamWorkspaceServer& server, std::filesystem::path path, AccountPair pair);
runtime::Task<Outcome> replay_one(TeamWorkspaceServer& server, std::filesystem::path path, std::string workspace_id,
                                  PendingTeamEdit edit);

}  // namespace tavik::commands::project_workspaces_team_pending

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_pending::PendingTeamEdit>
    : tavik::json::Record<tavik::commands::project_workspaces_team_pending::PendingTeamEdit, "PendingTeamEdit"> {
    using E = tavik::commands::project_workspaces_team_pending::PendingTeamEdit;
    static constexpr auto fields = std::tuple{
        field<"accountId">(&E::account_id),
        field<"serverOrigin">(&E::server_origin),
        field<"base">(&E::base),
        field<"document">(&E::document),
        field<"title">(&E::title).skip_if_absent(),
        field<"saves">(&E::saves),
        field<"savedAt">(&E::saved_at),
        field<"create">(&E::create).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_pending::SentFrom>
    : tavik::json::Record<tavik::commands::project_workspaces_team_pending::SentFrom, "SentFrom"> {
    using S = tavik::commands::project_workspaces_team_pending::SentFrom;
    static constexpr auto fields = std::tuple{
        field<"revision">(&S::revision),
        field<"document">(&S::document),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_pending::PendingEdits>
    : tavik::json::Record<tavik::commands::project_workspaces_team_pending::PendingEdits, "PendingEdits"> {
    using P = tavik::commands::project_workspaces_team_pending::PendingEdits;
    static constexpr auto fields = std::tuple{
        field<"workspaces">(&P::workspaces).with_default(),
        field<"sentFrom">(&P::sent_from).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_pending::PendingTeamEdit);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_pending::SentFrom);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_pending::PendingEdits);

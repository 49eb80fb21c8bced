#include "commands/project_workspaces_team_pending.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "persistence/device_waiting_file.hpp"
#include "persistence/sync/project_sync_merge.hpp"
#include "utils/uuid.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_pending::PendingTeamEdit);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_pending::SentFrom);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_pending::PendingEdits);

namespace tavik::commands::project_workspaces_team_pending {

namespace {

namespace merging = project::project_sync_merge;
using merging::MergeSide;

constexpr std::uint32_t kMostSaves = std::numeric_limits<std::uint32_t>::max();

nlohmann::json pending_member_or_null(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nlohmann::json(nullptr) : *found;
}

// A member that is missing or null counts as absent.
std::optional<nlohmann::json> pending_present_member(const nlohmann::json& value, std::string_view key) {
    nlohmann::json member = pending_member_or_null(value, key);
    if (member.is_null()) return std::nullopt;
    return member;
}

std::expected<void, std::string> pending_write(const std::filesystem::path& path, const PendingEdits& edits) {
    return device_waiting_file::write(path, edits, edits.workspaces.empty() && edits.sent_from.empty(),
                                      kWaitingEditsLabel);
}

// The merges of the waiting file let this device's edit win.
nlohmann::json pending_merge_local_wins(const nlohmann::json& base, const nlohmann::json& local,
                                        const nlohmann::json& remote) {
    return merging::merge(std::optional<nlohmann::json>(base), local, remote, MergeSide::Local);
}

PendingTeamEdit fresh_edit(const AccountPair& pair, nlohmann::json base, nlohmann::json document,
                           std::optional<std::string> title, json::UtcDateTime now) {
    PendingTeamEdit edit;
    edit.account_id = pair.account_id;
    edit.server_origin = pair.server_origin;
    edit.base = std::move(base);
    edit.document = std::move(document);
    edit.title = std::move(title);
    edit.saves = 1;
    edit.saved_at = now;
    return edit;
}

AccountPair pair_of(const PendingTeamEdit& edit) { return {edit.account_id, edit.server_origin}; }

PendingEdits read_or_empty(const std::filesystem::path& path) {
    auto edits = read_at(path);
    return edits ? std::move(*edits) : PendingEdits{};
}

}  // namespace

// ---- values ---------------------------------------------------------------

std::uint64_t revision_of(const nlohmann::json& value) {
    const nlohmann::json revision = pending_member_or_null(value, "revision");
    if (revision.is_number_unsigned()) return revision.get<std::uint64_t>();
    if (revision.is_number_integer() && revision.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(revision.get<std::int64_t>());
    }
    return 0;
}

std::uint64_t base_revision(const PendingTeamEdit& edit) { return revision_of(edit.base); }

std::expected<std::string, std::string> workspace_id_of(const nlohmann::json& value) {
    const nlohmann::json id = pending_member_or_null(value, "workspace_id");
    if (!id.is_string()) return std::unexpected(std::string("Team Workspace has no workspace ID"));
    return id.get<std::string>();
}

nlohmann::json shown(const PendingTeamEdit& edit) {
    // A base that is not an object only comes from a hand-edited file: the
    // edit is still shown, on an empty workspace.
    nlohmann::json out = edit.base.is_object() ? edit.base : nlohmann::json::object();
    out["document"] = edit.document;
    if (edit.title) out["title"] = *edit.title;
    out["pending_on_device"] = true;
    return out;
}

std::string refusal_reason(const TeamWorkspaceRefusal& refusal) {
    switch (refusal.kind) {
        case TeamWorkspaceRefusal::Kind::Conflict: return "conflict-retry";
        case TeamWorkspaceRefusal::Kind::Offline: return "offline";
        case TeamWorkspaceRefusal::Kind::Refused: break;
    }
    return refusal.text;
}

nlohmann::json commit_body(std::string_view commit_id, std::uint64_t expected_revision,
                           const nlohmann::json& document, const std::optional<std::string>& title) {
    // nlohmann's object keeps its keys sorted: the body is written in byte
    // order of its names.
    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = std::string(commit_id);
    body["document"] = document;
    body["expected_revision"] = expected_revision;
    if (title) body["title"] = *title;
    return body;
}

bool belongs_to(const PendingTeamEdit& edit, const AccountPair& pair) {
    return edit.account_id == pair.account_id && edit.server_origin == pair.server_origin;
}

// ---- the file -------------------------------------------------------------

std::expected<PendingEdits, std::string> read_at(const std::filesystem::path& path) {
    return device_waiting_file::read<PendingEdits>(path, kWaitingEditsLabel);
}

std::expected<nlohmann::json, std::string> keep_at(const std::filesystem::path& path, const AccountPair& pair,
                                                   const std::string& workspace_id,
                                                   const std::optional<nlohmann::json>& cached,
                                                   std::uint64_t expected_revision, const nlohmann::json& document,
                                                   const std::optional<std::string>& title, json::UtcDateTime now) {
    std::lock_guard held(device_waiting_file::LOCK);
    auto read = read_at(path);
    if (!read) return std::unexpected(std::move(read.error()));
    PendingEdits edits = std::move(*read);

    const auto entry = edits.workspaces.find(workspace_id);
    const bool own = entry != edits.workspaces.end();
    if (own && !belongs_to(entry->second, pair)) {
        return std::unexpected(std::string("another account keeps this Team Workspace on this device"));
    }
    nlohmann::json base;
    nlohmann::json current;
    if (own) {
        base = entry->second.base;
        current = entry->second.document;
    } else if (cached) {
        base = *cached;
        current = pending_member_or_null(*cached, "document");
    } else {
        return std::unexpected(std::string("Team Workspace is not on this device"));
    }

    const std::uint64_t held_revision = revision_of(base);
    nlohmann::json to_keep;
    if (expected_revision == held_revision) {
        to_keep = document;
    } else if (const auto sent = edits.sent_from.find(workspace_id);
               sent != edits.sent_from.end() && sent->second.revision == expected_revision) {
        // A save still based on what this device sent last: the page has not
        // seen the commit yet, so its change is merged onto what waits.
        to_keep = pending_merge_local_wins(sent->second.document, document, current);
    } else {
        return std::unexpected("Team Workspace changed before this save: expected revision " +
                               std::to_string(expected_revision) + ", this device holds " +
                               std::to_string(held_revision));
    }

    PendingTeamEdit kept;
    if (own) {
        kept = entry->second;
        const bool changed = kept.document != to_keep || (title && kept.title != title);
        if (changed && kept.saves < kMostSaves) ++kept.saves;
        kept.document = std::move(to_keep);
        if (title) kept.title = title;
        kept.saved_at = now;
    } else {
        kept = fresh_edit(pair, std::move(base), std::move(to_keep), title, now);
    }
    nlohmann::json answer = shown(kept);
    edits.workspaces[workspace_id] = std::move(kept);
    if (auto written = pending_write(path, edits); !written) return std::unexpected(std::move(written.error()));
    return answer;
}

std::expected<nlohmann::json, std::string> create_at(const std::filesystem::path& path, const AccountPair& pair,
                                                     const nlohmann::json& made, const nlohmann::json& creation_body,
                                                     json::UtcDateTime now) {
    auto workspace_id = workspace_id_of(made);
    if (!workspace_id) return std::unexpected(std::move(workspace_id.error()));
    std::lock_guard held(device_waiting_file::LOCK);
    auto read = read_at(path);
    if (!read) return std::unexpected(std::move(read.error()));
    PendingEdits edits = std::move(*read);
    if (const auto entry = edits.workspaces.find(*workspace_id); entry != edits.workspaces.end()) {
        if (!belongs_to(entry->second, pair)) {
            return std::unexpected(std::string("another account keeps this Team Workspace on this device"));
        }
        return shown(entry->second);
    }
    PendingTeamEdit edit = fresh_edit(pair, made, pending_member_or_null(made, "document"), std::nullopt, now);
    edit.create = creation_body;
    nlohmann::json answer = shown(edit);
    edits.workspaces.emplace(*workspace_id, std::move(edit));
    if (auto written = pending_write(path, edits); !written) return std::unexpected(std::move(written.error()));
    return answer;
}

std::expected<void, std::string> forget_at(const std::filesystem::path& path, const std::string& workspace_id,
                                           const AccountPair& pair) {
    std::lock_guard held(device_waiting_file::LOCK);
    auto read = read_at(path);
    if (!read) return std::unexpected(std::move(read.error()));
    PendingEdits edits = std::move(*read);
    bool removed = edits.sent_from.erase(workspace_id) > 0;
    // Another account's waiting edit has not reached the server: it stays
    // for that account's flush.
    if (const auto entry = edits.workspaces.find(workspace_id);
        entry != edits.workspaces.end() && belongs_to(entry->second, pair)) {
        edits.workspaces.erase(entry);
        removed = true;
    }
    if (!removed) return {};
    return pending_write(path, edits);
}

std::expected<std::optional<PendingTeamEdit>, std::string> made_at(const std::filesystem::path& path,
                                                                   const std::string& workspace_id,
                                                                   const AccountPair& pair,
                                                                   const nlohmann::json& created) {
    std::lock_guard held(device_waiting_file::LOCK);
    auto read = read_at(path);
    if (!read) return std::unexpected(std::move(read.error()));
    PendingEdits edits = std::move(*read);
    const auto entry = edits.workspaces.find(workspace_id);
    if (entry == edits.workspaces.end() || !belongs_to(entry->second, pair)) return std::optional<PendingTeamEdit>{};
    PendingTeamEdit edit = std::move(entry->second);
    edits.workspaces.erase(entry);

    std::optional<PendingTeamEdit> still;
    const nlohmann::json base_document = pending_member_or_null(edit.base, "document");
    if (edit.document != base_document || edit.title) {
        const nlohmann::json created_document = pending_member_or_null(created, "document");
        if (created_document != base_document) {
            edit.document = pending_merge_local_wins(base_document, edit.document, created_document);
        }
        edit.base = created;
        edit.create.reset();
        edits.workspaces.emplace(workspace_id, edit);
        still = std::move(edit);
    }
    if (auto written = pending_write(path, edits); !written) return std::unexpected(std::move(written.error()));
    return still;
}

std::expected<void, std::string> settle_at(const std::filesystem::path& path, const std::string& workspace_id,
                                           const PendingTeamEdit& sent, const nlohmann::json& committed) {
    std::lock_guard held(device_waiting_file::LOCK);
    auto read = read_at(path);
    if (!read) return std::unexpected(std::move(read.error()));
    PendingEdits edits = std::move(*read);
    edits.sent_from[workspace_id] = SentFrom{.revision = base_revision(sent), .document = sent.document};

    const auto entry = edits.workspaces.find(workspace_id);
    if (entry != edits.workspaces.end() && belongs_to(entry->second, pair_of(sent)) && entry->second != sent) {
        // The page saved again while the copy was on its way: what it added
        // waits on, rebased on the committed workspace.
        const PendingTeamEdit& later = entry->second;
        PendingTeamEdit rebased = fresh_edit(
            pair_of(later), committed,
            pending_merge_local_wins(sent.document, later.document, pending_member_or_null(committed, "document")),
            later.title, later.saved_at);
        rebased.saves = later.saves > sent.saves ? later.saves - sent.saves : 1;
        entry->second = std::move(rebased);
    } else if (entry != edits.workspaces.end() && belongs_to(entry->second, pair_of(sent))) {
        edits.workspaces.erase(entry);
    }
    return pending_write(path, edits);
}

nlohmann::json overlay_at(const std::filesystem::path& path, const AccountPair& pair, const nlohmann::json& value) {
    const nlohmann::json id = pending_member_or_null(value, "workspace_id");
    if (!id.is_string()) return value;
    const PendingEdits edits = read_or_empty(path);
    const auto entry = edits.workspaces.find(id.get<std::string>());
    if (entry == edits.workspaces.end() || !belongs_to(entry->second, pair)) return value;
    return shown(entry->second);
}

nlohmann::json overlay_collection_at(const std::filesystem::path& path, const AccountPair& pair,
                                     const nlohmann::json& collection) {
    if (!collection.is_array()) return collection;
    const PendingEdits edits = read_or_empty(path);
    nlohmann::json out = nlohmann::json::array();
    std::vector<std::string> listed;
    for (const auto& element : collection) {
        const nlohmann::json id = pending_member_or_null(element, "workspace_id");
        if (!id.is_string()) {
            out.push_back(element);
            continue;
        }
        listed.push_back(id.get<std::string>());
        const auto entry = edits.workspaces.find(listed.back());
        out.push_back(entry != edits.workspaces.end() && belongs_to(entry->second, pair) ? shown(entry->second)
                                                                                          : element);
    }
    for (const auto& [id, edit] : edits.workspaces) {
        if (!edit.create || !belongs_to(edit, pair)) continue;
        if (std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
        out.push_back(shown(edit));
    }
    return out;
}

bool is_waiting_at(const std::filesystem::path& path, const AccountPair& pair, const std::string& workspace_id) {
    const PendingEdits edits = read_or_empty(path);
    const auto entry = edits.workspaces.find(workspace_id);
    return entry != edits.workspaces.end() && belongs_to(entry->second, pair);
}

std::optional<nlohmann::json> made_here_at(const std::filesystem::path& path, const AccountPair& pair,
                                           const std::string& workspace_id) {
    const PendingEdits edits = read_or_empty(path);
    const auto entry = edits.workspaces.find(workspace_id);
    if (entry == edits.workspaces.end() || !entry->second.create || !belongs_to(entry->second, pair)) {
        return std::nullopt;
    }
    return shown(entry->second);
}

std::uint32_t count_at(const std::filesystem::path& path, const AccountPair& pair) {
    const PendingEdits edits = read_or_empty(path);
    std::uint64_t total = 0;
    for (const auto& [id, edit] : edits.workspaces) {
        if (belongs_to(edit, pair)) total += edit.saves;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMostSaves));
}

// ---- the sender -----------------------------------------------------------

namespace {

std::string pending_new_commit_id() { return utils::Uuid::v4().to_string(); }

Outcome settled_outcome(const std::filesystem::path& path, const std::string& workspace_id,
                        const PendingTeamEdit& sent, nlohmann::json committed) {
    if (auto settled = settle_at(path, workspace_id, sent, committed); !settled) {
        return std::unexpected(TeamWorkspaceRefusal::refused(std::move(settled.error())));
    }
    return committed;
}

// The title a retry sends after a conflict with `head`.
std::optional<std::string> retry_title(const PendingTeamEdit& edit, const nlohmann::json& head, MergeSide winner) {
    if (!edit.title) return std::nullopt;
    // Saves may carry the title they were shown: one equal to the base's is
    // no rename, and sending it would undo a teammate's.
    if (pending_present_member(edit.base, "title") == std::optional<nlohmann::json>(*edit.title)) return std::nullopt;
    const std::optional<nlohmann::json> head_title = pending_present_member(head, "title");
    if (head_title == std::optional<nlohmann::json>(*edit.title)) return std::nullopt;
    if (head_title == pending_present_member(edit.base, "title")) return edit.title;
    return winner == MergeSide::Local ? edit.title : std::nullopt;
}

runtime::Task<Outcome> pending_send(TeamWorkspaceServer& server, std::filesystem::path path,
                                    std::string workspace_id, PendingTeamEdit edit) {
    nlohmann::json body = commit_body(pending_new_commit_id(), base_revision(edit), edit.document, edit.title);
    Outcome first = co_await server.commit(workspace_id, std::move(body));
    if (first) co_return settled_outcome(path, workspace_id, edit, std::move(*first));
    if (first.error().kind != TeamWorkspaceRefusal::Kind::Conflict) co_return first;

    // One retry: merge onto the server's head, whoever edited it.
    Outcome head = co_await server.head(workspace_id);
    if (!head) co_return head;
    const nlohmann::json updated_at = pending_member_or_null(*head, "updated_at");
    const std::optional<std::string> server_time =
        updated_at.is_string() ? std::optional<std::string>(updated_at.get<std::string>()) : std::nullopt;
    const MergeSide winner = merging::later_side(edit.saved_at, server_time);
    const nlohmann::json head_document = pending_member_or_null(*head, "document");
    nlohmann::json merged = merging::merge(std::optional<nlohmann::json>(pending_member_or_null(edit.base, "document")),
                                           edit.document, head_document, winner);
    std::optional<std::string> title = retry_title(edit, *head, winner);
    if (merged == head_document && !title) co_return settled_outcome(path, workspace_id, edit, std::move(*head));

    nlohmann::json retry = commit_body(pending_new_commit_id(), revision_of(*head), merged, title);
    Outcome second = co_await server.commit(workspace_id, std::move(retry));
    if (!second) co_return second;
    co_return settled_outcome(path, workspace_id, edit, std::move(*second));
}

// `made` receives the created workspace once the server has it, even when
// the save that follows it is not taken.
runtime::Task<Outcome> pending_make(TeamWorkspaceServer& server, std::filesystem::path path,
                                    std::string workspace_id, PendingTeamEdit edit, std::optional<nlohmann::json>* made) {
    nlohmann::json body = *edit.create;
    Outcome created = co_await server.create(std::move(body));
    if (!created) co_return created;
    auto id = workspace_id_of(*created);
    if (!id) co_return std::unexpected(TeamWorkspaceRefusal::refused(std::move(id.error())));
    if (*id != workspace_id) {
        co_return std::unexpected(TeamWorkspaceRefusal::refused("the server gave the new Team Workspace another id"));
    }
    auto still = made_at(path, workspace_id, pair_of(edit), *created);
    if (!still) co_return std::unexpected(TeamWorkspaceRefusal::refused(std::move(still.error())));
    if (!*still) co_return created;
    *made = *created;
    PendingTeamEdit next = std::move(**still);
    Outcome sent = co_await pending_send(server, std::move(path), std::move(workspace_id), std::move(next));
    co_return sent;
}

runtime::Task<Outcome> pending_replay_noting_made(TeamWorkspaceServer& server, std::filesystem::path path,
                                                  std::string workspace_id, PendingTeamEdit edit,
                                                  std::optional<nlohmann::json>* made) {
    if (edit.create) {
        Outcome outcome =
            co_await pending_make(server, std::move(path), std::move(workspace_id), std::move(edit), made);
        co_return outcome;
    }
    Outcome sent = co_await pending_send(server, std::move(path), std::move(workspace_id), std::move(edit));
    co_return sent;
}

}  // namespace

runtime::Task<Outcome> replay_one(TeamWorkspaceServer& server, std::filesystem::path path, std::string workspace_id,
                                  PendingTeamEdit edit) {
    std::optional<nlohmann::json> made;
    Outcome outcome =
        co_await pending_replay_noting_made(server, std::move(path), std::move(workspace_id), std::move(edit), &made);
    co_return outcome;
}

runtime::Task<Replayed> replay_at(TeamWorkspaceServer& server, std::filesystem::path path, AccountPair pair) {
    Replayed result;
    auto read = read_at(path);
    if (!read) {
        result.reason = std::move(read.error());
        co_return result;
    }
    const PendingEdits edits = std::move(*read);
    for (const auto& [workspace_id, edit] : edits.workspaces) {
        if (!belongs_to(edit, pair)) continue;
        std::optional<nlohmann::json> made;
        Outcome outcome = co_await pending_replay_noting_made(server, path, workspace_id, edit, &made);
        if (outcome) {
            result.committed.push_back(std::move(*outcome));
            continue;
        }
        // The entry is a waiting save on the created workspace now and no
        // longer shown as a creation: the created workspace must reach the
        // cache, or it would drop out of sight until the server answers.
        if (made) result.committed.push_back(std::move(*made));
        if (outcome.error().kind == TeamWorkspaceRefusal::Kind::Offline) {
            result.reason = "offline";
            break;
        }
        if (!result.reason) result.reason = refusal_reason(outcome.error());
    }
    co_return result;
}

}  // namespace tavik::commands::project_workspaces_team_pending

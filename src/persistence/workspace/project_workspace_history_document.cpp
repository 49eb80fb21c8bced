#include "persistence/workspace/project_workspace_history_document.hpp"

#include <unordered_map>
#include <unordered_set>

#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "state/local_project_repository/document_snapshots.hpp"
#include "state/local_project_repository/history.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_workspace_history_document {

namespace doc = project_workspaces_document;
using nlohmann::json;

namespace {

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The identity of a record: a safe-ID string equal to the expected one,
// byte for byte.
Checked<> same_id(const json& record, std::string_view key, std::string_view label, std::string_view expected,
                  std::string_view mismatch) {
    auto id = doc::safe_id(member(record, key), label);
    if (!id) return std::unexpected(id.error());
    if (*id != expected) return std::unexpected(std::string(mismatch));
    return {};
}

}  // namespace

std::string utc_text(::tavik::json::UtcDateTime time) {
    std::string out;
    ::tavik::json::detail::append_rfc3339(out, time);
    if (!out.empty() && out.back() == 'Z') {
        out.pop_back();
        out += "+00:00";
    }
    return out;
}

json snapshot_wire(const NamedDocumentSnapshot& s, std::string_view project_id, std::string_view workspace_id) {
    return json{{"snapshot_id", s.snapshot_id.to_string()},
                {"project_id", project_id},
                {"workspace_id", workspace_id},
                {"revision", s.revision_number.value},
                {"name", s.name},
                {"created_by_user_id", s.created_by_user_id},
                {"created_at", utc_text(s.created_at)}};
}

json local_history_summary(const DocumentRevisionSummary& revision, const std::vector<NamedDocumentSnapshot>& snapshots,
                           std::string_view project_id, std::string_view workspace_id) {
    const std::uint64_t number = revision.revision_number.value;
    json origin = "edit";
    json restored_from = nullptr;
    std::string summary = "Canvas updated";
    const json* kind = revision.payload ? member(*revision.payload, "kind") : nullptr;
    if (kind != nullptr && *kind == json("history.restore")) {
        origin = "restore";
        if (auto source = non_negative_integer(member(*revision.payload, "source_revision"))) {
            restored_from = *source;
            summary = "Restored revision " + std::to_string(*source);
        }
    } else if (number == 0) {
        origin = "baseline";
        summary = "History begins here";
    }
    json listed = json::array();
    for (const auto& s : snapshots) {
        if (s.revision_number.value == number) listed.push_back(snapshot_wire(s, project_id, workspace_id));
    }
    return json{{"project_id", project_id},
                {"workspace_id", workspace_id},
                {"revision", number},
                {"commit_id", revision.revision_id.to_string()},
                {"parent_revision", number == 0 ? json(nullptr) : json(number - 1)},
                {"origin", origin},
                {"restored_from_revision", restored_from},
                {"content_hash", revision.content_hash},
                {"created_by_user_id", revision.actor ? json(revision.actor->id) : json(nullptr)},
                {"committed_at", utc_text(revision.committed_at)},
                {"summary", summary},
                {"snapshots", std::move(listed)},
                {"generation_lineage", json::array()}};
}

std::optional<std::uint64_t> non_negative_integer(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

Checked<> validate_remote_history_identity(const json& record, std::string_view project_id,
                                           std::string_view workspace_id) {
    if (auto ok = same_id(record, "project_id", "Canvas history Project ID", project_id,
                          "Canvas history belongs to another Project");
        !ok) {
        return ok;
    }
    return same_id(record, "workspace_id", "Canvas history Workspace ID", workspace_id,
                   "Canvas history belongs to another Workspace");
}

Checked<> validate_remote_history_summary(const json& entry, std::string_view project_id,
                                          std::string_view workspace_id) {
    if (auto ok = validate_remote_history_identity(entry, project_id, workspace_id); !ok) return ok;
    auto revision = non_negative_integer(member(entry, "revision"));
    if (!revision) return std::unexpected(std::string("Canvas history revision must be a non-negative integer"));
    const json* snapshots = member(entry, "snapshots");
    if (snapshots == nullptr || !snapshots->is_array()) {
        return std::unexpected(std::string("Canvas history Snapshots must be an array"));
    }
    std::unordered_set<std::string> seen;
    for (const json& snapshot : *snapshots) {
        if (auto ok = validate_remote_history_identity(snapshot, project_id, workspace_id); !ok) return ok;
        if (non_negative_integer(member(snapshot, "revision")) != revision) {
            return std::unexpected(std::string("Snapshot revision differs from its Canvas revision"));
        }
        auto id = doc::safe_id(member(snapshot, "snapshot_id"), "Snapshot ID");
        if (!id) return std::unexpected(id.error());
        if (!seen.insert(*id).second) return std::unexpected(std::string("Snapshot ID is duplicated"));
    }
    return {};
}

Checked<> validate_remote_history_page(const json& page, std::string_view project_id,
                                       std::string_view workspace_id) {
    const json* items = member(page, "items");
    if (items == nullptr || !items->is_array()) {
        return std::unexpected(std::string("Canvas history items must be an array"));
    }
    std::optional<std::uint64_t> previous;
    for (const json& item : *items) {
        if (auto ok = validate_remote_history_summary(item, project_id, workspace_id); !ok) return ok;
        const auto revision = *non_negative_integer(member(item, "revision"));
        if (previous && revision >= *previous) {
            return std::unexpected(std::string("Canvas history must be strictly newest first"));
        }
        previous = revision;
    }
    if (!non_negative_integer(member(page, "history_available_from_revision"))) {
        return std::unexpected(std::string("Canvas history availability boundary is invalid"));
    }
    if (const json* cursor = member(page, "next_before_revision");
        cursor != nullptr && !cursor->is_null() && !cursor->is_number()) {
        return std::unexpected(std::string("Canvas history cursor is invalid"));
    }
    return {};
}

Checked<json> validate_remote_history_detail(const json& detail, std::string_view project_id,
                                             std::string_view workspace_id, std::uint64_t revision) {
    if (auto ok = validate_remote_history_summary(detail, project_id, workspace_id); !ok) {
        return std::unexpected(ok.error());
    }
    if (non_negative_integer(member(detail, "revision")) != revision) {
        return std::unexpected(std::string("Canvas history returned another revision"));
    }
    const json* document = member(detail, "document");
    if (document == nullptr) return std::unexpected(std::string("Canvas history detail has no document"));
    auto projected = project_workspaces_projection::project_pages_document(*document, workspace_id, false);
    if (!projected) return std::unexpected(projected.error());
    json out = detail;
    out["document"] = std::move(*projected);
    return out;
}

Checked<> validate_remote_snapshot(const json& answer, std::string_view project_id, std::string_view workspace_id,
                                   std::string_view snapshot_id, std::uint64_t revision) {
    if (auto ok = validate_remote_history_identity(answer, project_id, workspace_id); !ok) return ok;
    auto id = doc::safe_id(member(answer, "snapshot_id"), "Snapshot ID");
    if (!id) return std::unexpected(id.error());
    if (*id != snapshot_id || non_negative_integer(member(answer, "revision")) != revision) {
        return std::unexpected(std::string("Created Snapshot differs from the request"));
    }
    return {};
}

Checked<std::string> required_nonblank(std::string title) {
    if (utils::trim_unicode_space(title).empty()) return std::unexpected(std::string("Draft title must be non-blank"));
    return title;
}

Checked<std::string> safe_nonblank(std::string owner) {
    if (!doc::safe_id_str(owner, "Draft owner")) {
        return std::unexpected(std::string("Draft owner must be a trimmed safe ID"));
    }
    return owner;
}

Checked<json> clone_history_document_as_private_draft(const json& document, const std::string& new_workspace_id,
                                                      const std::vector<std::string>& new_page_ids, std::string title,
                                                      std::string owner_user_id,
                                                      const std::vector<std::string>& linked_shot_ids) {
    auto source_workspace = doc::safe_id(member(document, "workspaceId"), "source workspaceId");
    if (!source_workspace) return std::unexpected(source_workspace.error());
    if (auto ok = doc::validate_pages_document_with_kind_policy(document, *source_workspace, false); !ok) {
        return std::unexpected(ok.error());
    }
    const json* pages = member(document, "pages");
    if (pages == nullptr || !pages->is_array()) {
        return std::unexpected(std::string("Historical Canvas pages must be an array"));
    }
    if (new_page_ids.size() != pages->size()) {
        return std::unexpected(std::string("Every historical Page identity must be remapped"));
    }
    std::unordered_map<std::string, std::string> page_map;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        auto source_id = doc::safe_id(member((*pages)[i], "pageId"), "source Page ID");
        if (!source_id) return std::unexpected(source_id.error());
        if (auto ok = doc::safe_id_str(new_page_ids[i], "new Page ID"); !ok) return std::unexpected(ok.error());
        if (!page_map.emplace(*source_id, new_page_ids[i]).second) {
            return std::unexpected(std::string("Historical Page identity is duplicated"));
        }
    }
    auto active = doc::safe_id(member(document, "activePageId"), "source activePageId");
    if (!active) return std::unexpected(active.error());
    auto active_image = page_map.find(*active);
    if (active_image == page_map.end()) {
        return std::unexpected(std::string("Historical active Page was not remapped"));
    }
    json copied = json::array();
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const json& page = (*pages)[i];
        if (!page.is_object()) return std::unexpected(std::string("Historical Page must be an object"));
        json copy = page;
        copy["pageId"] = new_page_ids[i];
        copy["workspaceId"] = new_workspace_id;
        copied.push_back(std::move(copy));
    }
    auto draft_title = required_nonblank(std::move(title));
    if (!draft_title) return std::unexpected(draft_title.error());
    auto owner = safe_nonblank(std::move(owner_user_id));
    if (!owner) return std::unexpected(owner.error());
    json draft{{"version", 4},
               {"workspaceId", new_workspace_id},
               {"title", *draft_title},
               {"ownerUserId", *owner},
               {"linkedShotIds", linked_shot_ids},
               {"scope", {{"kind", "private"}}},
               {"participantUserIds", json::array({*owner})},
               {"activePageId", active_image->second},
               {"pages", std::move(copied)}};
    if (auto ok = doc::validate_local_document_with_kind_policy(draft, new_workspace_id, false); !ok) {
        return std::unexpected(ok.error());
    }
    return draft;
}

}  // namespace tavik::commands::project_workspace_history_document

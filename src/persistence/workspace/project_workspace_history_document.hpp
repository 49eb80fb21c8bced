#pragma once
// Canvas history records as the page receives them, whichever authority
// keeps the history: builders over local repository rows, the checks every
// server answer passes before it reaches the page, and the copy of a
// historical document into a new private draft.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::state::local_project_repository {
struct DocumentRevisionSummary;
struct NamedDocumentSnapshot;
}  // namespace tavik::state::local_project_repository

namespace tavik::commands::project_workspace_history_document {

template <class T = void>
using Checked = std::expected<T, std::string>;

using state::local_project_repository::DocumentRevisionSummary;
using state::local_project_repository::NamedDocumentSnapshot;

// RFC 3339 in UTC with the offset written "+00:00" and 0, 3, 6 or 9
// fraction digits, as few as show the time exactly.
std::string utc_text(json::UtcDateTime time);

nlohmann::json snapshot_wire(const NamedDocumentSnapshot& snapshot, std::string_view project_id,
                             std::string_view workspace_id);
// One history entry; `snapshots` is the document's whole snapshot list, of
// which those naming this revision are listed, in the list's order.
nlohmann::json local_history_summary(const DocumentRevisionSummary& revision,
                                     const std::vector<NamedDocumentSnapshot>& snapshots,
                                     std::string_view project_id, std::string_view workspace_id);

// A JSON integer from 0 to 2^64-1 (no fraction, no exponent).
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value);

// Checks on the server's records; every one refuses a record about another
// project, workspace or revision.
Checked<> validate_remote_history_identity(const nlohmann::json& record, std::string_view project_id,
                                           std::string_view workspace_id);
Checked<> validate_remote_history_summary(const nlohmann::json& entry, std::string_view project_id,
                                          std::string_view workspace_id);
Checked<> validate_remote_history_page(const nlohmann::json& page, std::string_view project_id,
                                       std::string_view workspace_id);
// Answers the detail with its `document` in the page's form.
Checked<nlohmann::json> validate_remote_history_detail(const nlohmann::json& detail, std::string_view project_id,
                                                       std::string_view workspace_id, std::uint64_t revision);
Checked<> validate_remote_snapshot(const nlohmann::json& answer, std::string_view project_id,
                                   std::string_view workspace_id, std::string_view snapshot_id,
                                   std::uint64_t revision);

Checked<std::string> required_nonblank(std::string title);
Checked<std::string> safe_nonblank(std::string owner);

// The historical pages document as a new private draft: new workspace id,
// the i-th page under the i-th new page id, the active page remapped, the
// owner as the only participant. Pure.
Checked<nlohmann::json> clone_history_document_as_private_draft(const nlohmann::json& document,
                                                                const std::string& new_workspace_id,
                                                                const std::vector<std::string>& new_page_ids,
                                                                std::string title, std::string owner_user_id,
                                                                const std::vector<std::string>& linked_shot_ids);

}  // namespace tavik::commands::project_workspace_history_document

#pragma once
// The AI studio workspace document ("Pages schema v4"): the identifier rules
// and the validators that every reader and writer of a workspace runs.
// Every check answers the first failure as one English message.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::commands::project_workspaces_document {

template <class T = void>
using Checked = std::expected<T, std::string>;

// Not empty, no Unicode white space at either end, at most 512 bytes, no
// control character (U+0000-U+001F, U+007F-U+009F); else
// "<label> must be a trimmed safe ID".
Checked<> safe_id_str(std::string_view text, std::string_view label);
// A string member passing safe_id_str; a missing value or another JSON type
// is "<label> must be a string".
Checked<std::string> safe_id(const nlohmann::json* value, std::string_view label);
// The safe-ID rule with 128 bytes: "Workspace ID must be 1-128 characters".
Checked<> validate_workspace_key(std::string_view text);
// A member that is a string, not blank once trimmed: "<key> must be a
// non-blank string".
Checked<std::string> required_string(const nlohmann::json& object, std::string_view key);
// An array of unique safe-ID strings under `key`.
Checked<std::vector<std::string>> string_array(const nlohmann::json& object, std::string_view key,
                                               bool allow_empty);
Checked<> validate_unique_ids(const std::vector<std::string>& ids, std::string_view label, bool allow_empty);

// The rules every workspace document meets, personal or team.
Checked<> validate_pages_document_with_kind_policy(const nlohmann::json& document, std::string_view workspace_id,
                                                   bool preserve_unknown_kinds);
// The private draft's own rules (title, owner, lists, private scope), then
// the pages rules.
Checked<> validate_local_document_with_kind_policy(const nlohmann::json& document, std::string_view workspace_id,
                                                   bool preserve_unknown_kinds);

// BLAKE3 of the document's compact sorted-key text, 64 lower-case hex digits.
Checked<std::string> document_hash(const nlohmann::json& document);

}  // namespace tavik::commands::project_workspaces_document

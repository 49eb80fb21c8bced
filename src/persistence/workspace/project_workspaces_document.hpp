#pragma once
// The AI studio workspace document ("Pages schema v4"): the identifier rules
// and the validators that every reader and writer of a workspace runs.
// Every check answers the first failure as one English message.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
// A Workspace ID of ASCII letters, digits, '-' and '_' only, fit to become
// a file name: "<label> contains unsafe path characters".
Checked<> validate_path_id(std::string_view text, std::string_view label);
// A number (integer or not) as a double: "<label> must be finite".
Checked<double> finite_number(const nlohmann::json* value, std::string_view label);
// A member that is a string, not blank once trimmed: "<key> must be a
// non-blank string".
Checked<std::string> required_string(const nlohmann::json& object, std::string_view key);
// An array of unique safe-ID strings under `key`.
Checked<std::vector<std::string>> string_array(const nlohmann::json& object, std::string_view key,
                                               bool allow_empty);
Checked<> validate_unique_ids(const std::vector<std::string>& ids, std::string_view label, bool allow_empty);

// One graph node, edge, or a generator's attempts; the node and edge checks
// answer the element's id. `context` names the page in the "must be an
// object" texts.
Checked<std::string> validate_node_with_kind_policy(const nlohmann::json& node, std::string_view context,
                                                    bool preserve_unknown_kinds);
Checked<std::string> validate_edge_with_kind_policy(const nlohmann::json& edge, std::string_view context,
                                                    bool preserve_unknown_kinds);
Checked<> validate_generation_attempts(const nlohmann::json& data, const std::string& node_id);
Checked<> validate_graph_with_kind_policy(const nlohmann::json& graph, const std::string& page_id,
                                          bool preserve_unknown_kinds);

// A damaged graph rescued: the valid nodes (first of each id) and the
// valid edges between kept nodes (first of each id), in input order.
struct SanitizedGraph {
    nlohmann::json graph;  // exactly {"edges": [...], "nodes": [...]}
    std::size_t dropped_nodes = 0;
    std::size_t dropped_edges = 0;
};
SanitizedGraph sanitize_graph(const nlohmann::json& graph);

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

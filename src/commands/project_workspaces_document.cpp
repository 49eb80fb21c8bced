#include "commands/project_workspaces_document.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/document.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_workspaces_document {

namespace {

using nlohmann::json;

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080-U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool safe_text(std::string_view text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && utils::trim_unicode_space(text).size() == text.size() &&
           !has_control_character(text);
}

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }

Checked<double> finite_number(const json* value, const std::string& label) {
    if (value == nullptr || !value->is_number()) return std::unexpected(label + " must be finite");
    return value->get<double>();
}

constexpr std::array<std::string_view, 23> kNodeKinds{
    "text", "draw", "shape", "sticky", "section", "comment", "reaction", "text-prompt",
    "prompt-element", "prompt-template", "text-overlay", "media-source", "overlay-composite", "llm",
    "image-generator", "video-generator", "audio-generator", "image-edit", "image-crop", "video-edit",
    "video-extend", "frame-extractor", "image-storyboard"};
constexpr std::array<std::string_view, 4> kEdgeKinds{"output", "prompt", "reference", "primary"};

template <std::size_t N>
bool known(const std::array<std::string_view, N>& kinds, std::string_view kind) {
    for (auto k : kinds) {
        if (k == kind) return true;
    }
    return false;
}

Checked<std::string> validate_node(const json& node, std::string_view context, bool preserve_unknown_kinds) {
    if (!node.is_object()) return std::unexpected("Every graph node must be an object: " + std::string(context));
    auto id = safe_id(member(node, "id"), "node id");
    if (!id) return id;
    const json* kind = member(node, "kind");
    if (kind == nullptr || !kind->is_string()) return std::unexpected(std::string("kind must be a string"));
    const auto& kind_text = kind->get_ref<const std::string&>();
    if (!known(kNodeKinds, kind_text)) {
        if (preserve_unknown_kinds) return id;
        return std::unexpected("Graph node kind is unsupported: " + kind_text);
    }
    const std::string& nid = *id;
    const json* title = member(node, "title");
    if (title == nullptr || !title->is_string()) return std::unexpected("Graph node title must be a string: " + nid);
    if (auto x = finite_number(member(node, "x"), "Graph node x: " + nid); !x) return std::unexpected(x.error());
    if (auto y = finite_number(member(node, "y"), "Graph node y: " + nid); !y) return std::unexpected(y.error());
    for (auto [key, label] : {std::pair{"w", "Graph node width: "}, std::pair{"h", "Graph node height: "}}) {
        auto size = finite_number(member(node, key), label + nid);
        if (!size) return std::unexpected(size.error());
        if (!(*size > 0)) return std::unexpected("Graph node dimensions must be positive: " + nid);
    }
    if (const json* h_user = member(node, "hUser")) {
        auto size = finite_number(h_user, "Graph node user height: " + nid);
        if (!size) return std::unexpected(size.error());
        if (!(*size > 0)) return std::unexpected("Graph node user height must be positive: " + nid);
    }
    if (const json* locked = member(node, "locked"); locked != nullptr && !locked->is_boolean()) {
        return std::unexpected("Graph node locked state must be a boolean: " + nid);
    }
    for (const char* key : {"chatBorn", "placed"}) {
        if (const json* flag = member(node, key); flag != nullptr && !flag->is_boolean()) {
            return std::unexpected("Graph node " + std::string(key) + " must be a boolean: " + nid);
        }
    }
    const json* data = member(node, "data");
    if (data == nullptr || !data->is_object()) return std::unexpected("Graph node data must be an object: " + nid);
    return id;
}

Checked<std::string> validate_edge(const json& edge, std::string_view context, bool preserve_unknown_kinds) {
    if (!edge.is_object()) return std::unexpected("Every graph edge must be an object: " + std::string(context));
    auto id = safe_id(member(edge, "id"), "edge id");
    if (!id) return id;
    const json* kind = member(edge, "kind");
    if (kind == nullptr || !kind->is_string()) return std::unexpected(std::string("kind must be a string"));
    const auto& kind_text = kind->get_ref<const std::string&>();
    if (!known(kEdgeKinds, kind_text)) {
        if (preserve_unknown_kinds) return id;
        return std::unexpected("Graph edge kind is unsupported: " + kind_text);
    }
    for (const char* key : {"fromNodeId", "fromPortId", "toNodeId", "toPortId"}) {
        if (auto end = safe_id(member(edge, key), "edge " + std::string(key)); !end) return end;
    }
    if (const json* token = member(edge, "mentionToken"); token != nullptr && !token->is_string()) {
        return std::unexpected("Graph edge mentionToken must be a string: " + *id);
    }
    if (const json* source = member(edge, "promptSourceId")) {
        if (auto checked = safe_id(source, "edge promptSourceId"); !checked) return checked;
    }
    if (const json* direct = member(edge, "directReference"); direct != nullptr && *direct != json(true)) {
        return std::unexpected("Graph edge directReference must be true: " + *id);
    }
    return id;
}

Checked<> validate_graph(const json& graph, const std::string& page_id, bool preserve_unknown_kinds) {
    const json* nodes = member(graph, "nodes");
    if (nodes == nullptr || !nodes->is_array()) {
        return std::unexpected("Page graph requires a nodes array: " + page_id);
    }
    const json* edges = member(graph, "edges");
    if (edges == nullptr || !edges->is_array()) {
        return std::unexpected("Page graph requires an edges array: " + page_id);
    }
    std::unordered_set<std::string> node_ids;
    for (const json& node : *nodes) {
        auto id = validate_node(node, page_id, preserve_unknown_kinds);
        if (!id) return std::unexpected(id.error());
        if (!node_ids.insert(*id).second) return std::unexpected("Graph node ID is duplicated: " + *id);
    }
    std::unordered_set<std::string> edge_ids;
    for (const json& edge : *edges) {
        auto id = validate_edge(edge, page_id, preserve_unknown_kinds);
        if (!id) return std::unexpected(id.error());
        if (!edge_ids.insert(*id).second) return std::unexpected("Graph edge ID is duplicated: " + *id);
    }
    return {};
}

}  // namespace

Checked<> safe_id_str(std::string_view text, std::string_view label) {
    if (!safe_text(text, 512)) return std::unexpected(std::string(label) + " must be a trimmed safe ID");
    return {};
}

Checked<std::string> safe_id(const json* value, std::string_view label) {
    if (value == nullptr || !value->is_string()) return std::unexpected(std::string(label) + " must be a string");
    const auto& text = value->get_ref<const std::string&>();
    if (auto ok = safe_id_str(text, label); !ok) return std::unexpected(ok.error());
    return text;
}

Checked<> validate_workspace_key(std::string_view text) {
    if (!safe_text(text, 128)) return std::unexpected(std::string("Workspace ID must be 1-128 characters"));
    return {};
}

Checked<std::string> required_string(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string() || is_blank(value->get_ref<const std::string&>())) {
        return std::unexpected(std::string(key) + " must be a non-blank string");
    }
    return value->get<std::string>();
}

Checked<> validate_unique_ids(const std::vector<std::string>& ids, std::string_view label, bool allow_empty) {
    if (ids.empty() && !allow_empty) return std::unexpected(std::string(label) + " must not be empty");
    for (const auto& id : ids) {
        if (!safe_text(id, 512)) return std::unexpected(std::string(label) + " must contain only trimmed safe IDs");
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& id : ids) {
        if (!seen.insert(id).second) return std::unexpected(std::string(label) + " must be unique");
    }
    return {};
}

Checked<std::vector<std::string>> string_array(const json& object, std::string_view key, bool allow_empty) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_array()) return std::unexpected(std::string(key) + " must be an array");
    std::vector<std::string> out;
    out.reserve(value->size());
    const std::string label = std::string(key) + " entry";
    for (const json& element : *value) {
        auto id = safe_id(&element, label);
        if (!id) return std::unexpected(id.error());
        out.push_back(std::move(*id));
    }
    if (auto unique = validate_unique_ids(out, key, allow_empty); !unique) return std::unexpected(unique.error());
    return out;
}

Checked<> validate_pages_document_with_kind_policy(const json& document, std::string_view workspace_id,
                                                   bool preserve_unknown_kinds) {
    const json* version = member(document, "version");
    if (version == nullptr || !version->is_number_integer() || *version != 4) {
        return std::unexpected(std::string("Workspace must use Pages schema v4"));
    }
    auto own = safe_id(member(document, "workspaceId"), "workspaceId");
    if (!own) return std::unexpected(own.error());
    if (*own != workspace_id) return std::unexpected(std::string("document belongs to another Workspace"));
    auto active = safe_id(member(document, "activePageId"), "activePageId");
    if (!active) return std::unexpected(active.error());
    const json* pages = member(document, "pages");
    if (pages == nullptr || !pages->is_array()) {
        return std::unexpected(std::string("Private draft Workspace pages must be an array"));
    }
    if (pages->empty()) return std::unexpected(std::string("Private draft Workspace must contain at least one Page"));

    std::unordered_set<std::string> page_ids;
    std::unordered_set<std::string> order_keys;
    for (const json& page : *pages) {
        auto page_id = safe_id(member(page, "pageId"), "pageId");
        if (!page_id) return std::unexpected(page_id.error());
        if (!page_ids.insert(*page_id).second) return std::unexpected("Page ID is duplicated: " + *page_id);
        auto page_workspace = safe_id(member(page, "workspaceId"), "workspaceId");
        if (!page_workspace) return std::unexpected(page_workspace.error());
        if (*page_workspace != workspace_id) return std::unexpected("Page belongs to another Workspace: " + *page_id);
        if (auto title = required_string(page, "title"); !title) return std::unexpected(title.error());
        if (const json* shot = member(page, "linkedShotId"); shot != nullptr && !shot->is_null() && !shot->is_string()) {
            return std::unexpected("Page linkedShotId must be a string: " + *page_id);
        }
        if (member(page, "linkedShotIds") != nullptr) {
            if (auto shots = string_array(page, "linkedShotIds", true); !shots) return std::unexpected(shots.error());
        }
        auto order = safe_id(member(page, "orderKey"), "orderKey");
        if (!order) return std::unexpected(order.error());
        if (!order_keys.insert(*order).second) return std::unexpected("Page order key is duplicated: " + *order);
        const json* graph = member(page, "graph");
        if (graph == nullptr || !graph->is_object()) return std::unexpected("Page graph is invalid: " + *page_id);
        if (auto ok = validate_graph(*graph, *page_id, preserve_unknown_kinds); !ok) return ok;
        const json* view = member(page, "view");
        if (view == nullptr || !view->is_object()) return std::unexpected("Page view is invalid: " + *page_id);
        for (const char* key : {"x", "y", "zoom"}) {
            const json* n = member(*view, key);
            if (n == nullptr || !n->is_number()) {
                return std::unexpected("Page view " + std::string(key) + " must be finite: " + *page_id);
            }
        }
        if (!((*view)["zoom"].get<double>() > 0)) {
            return std::unexpected("Page view zoom must be greater than zero: " + *page_id);
        }
    }
    if (!page_ids.contains(*active)) {
        return std::unexpected(std::string("activePageId must name a Page in this Workspace"));
    }
    return {};
}

Checked<> validate_local_document_with_kind_policy(const json& document, std::string_view workspace_id,
                                                   bool preserve_unknown_kinds) {
    if (auto title = required_string(document, "title"); !title) return std::unexpected(title.error());
    if (auto owner = safe_id(member(document, "ownerUserId"), "ownerUserId"); !owner) {
        return std::unexpected(owner.error());
    }
    for (const char* key : {"linkedShotIds", "participantUserIds"}) {
        if (auto list = string_array(document, key, true); !list) return std::unexpected(list.error());
    }
    const json* scope = member(document, "scope");
    const json* kind = scope == nullptr ? nullptr : member(*scope, "kind");
    if (kind == nullptr || *kind != json("private")) {
        return std::unexpected(std::string("Private draft Workspace scope must be private"));
    }
    return validate_pages_document_with_kind_policy(document, workspace_id, preserve_unknown_kinds);
}

Checked<std::string> document_hash(const json& document) {
    auto hash = state::local_project_repository::state_content_hash(document);
    if (!hash) return std::unexpected(hash.error().to_string());
    return std::move(*hash);
}

}  // namespace tavik::commands::project_workspaces_document

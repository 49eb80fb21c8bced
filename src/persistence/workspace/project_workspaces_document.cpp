#include "persistence/workspace/project_workspaces_document.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/document.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project_workspaces_document {

namespace {

using nlohmann::json;

bool safe_text(std::string_view text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && utils::trim_unicode_space(text).size() == text.size() &&
           !utils::has_control_character(text);
}

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }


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

bool is_string_member(const json& object, std::string_view key) {
    const json* v = member(object, key);
    return v != nullptr && v->is_string();
}

// A relative "Graphics/<name>.html" path (any letter case for the
// extension), without backslashes.
bool html_layer_path(const json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const std::string& path = value->get_ref<const std::string&>();
    if (path.find('\\') != std::string::npos || !path.starts_with("Graphics/")) return false;
    const std::string_view name = std::string_view(path).substr(9);
    if (name.empty() || name.find('/') != std::string_view::npos || name.size() < 6) return false;
    return utils::ascii_lower(name.substr(name.size() - 5)) == ".html";
}

}  // namespace

Checked<double> finite_number(const json* value, std::string_view label) {
    if (value == nullptr || !value->is_number()) return std::unexpected(std::string(label) + " must be finite");
    return value->get<double>();
}

Checked<> validate_generation_attempts(const json& data, const std::string& nid) {
    const json* attempts = member(data, "attempts");
    if (attempts == nullptr) return {};
    if (!attempts->is_array()) return std::unexpected("Generator attempts must be an array: " + nid);
    std::unordered_set<std::string> attempt_ids;
    std::unordered_set<std::string> output_ids;
    for (const json& attempt : *attempts) {
        if (!attempt.is_object()) return std::unexpected("Generation attempt must be an object: " + nid);
        auto id = safe_id(member(attempt, "id"), "generation attempt id");
        if (!id) return std::unexpected(id.error());
        if (!attempt_ids.insert(*id).second) return std::unexpected("Generation attempt ID is duplicated: " + *id);
        if (auto at = finite_number(member(attempt, "createdAt"), "Generation attempt createdAt: " + *id); !at) {
            return std::unexpected(at.error());
        }
        const json* request = member(attempt, "request");
        if (request == nullptr || !request->is_object()) {
            return std::unexpected("Generation attempt request is invalid: " + *id);
        }
        if (!is_string_member(*request, "prompt")) {
            return std::unexpected("Generation attempt request needs a prompt: " + *id);
        }
        const json* outputs = member(attempt, "outputs");
        if (outputs == nullptr || !outputs->is_array() || outputs->empty()) {
            return std::unexpected("Generation attempt outputs must not be empty: " + *id);
        }
        for (const json& output : *outputs) {
            if (!output.is_object()) return std::unexpected("Generation output must be an object: " + *id);
            auto oid = safe_id(member(output, "id"), "generation output id");
            if (!oid) return std::unexpected(oid.error());
            if (!output_ids.insert(*oid).second) return std::unexpected("Generation output ID is duplicated: " + *oid);
            const json* kind = member(output, "kind");
            if (kind == nullptr || !(*kind == json("image") || *kind == json("video") || *kind == json("audio"))) {
                return std::unexpected("Generation output kind is invalid: " + *oid);
            }
            if (!is_string_member(output, "taskId")) {
                return std::unexpected("Generation output taskId must be a string: " + *oid);
            }
            const json* url = member(output, "url");
            if (url == nullptr || !(url->is_null() || url->is_string())) {
                return std::unexpected("Generation output URL is invalid: " + *oid);
            }
            const json* status = member(output, "status");
            if (status == nullptr || !(*status == json("pending") || *status == json("running") ||
                                       *status == json("completed") || *status == json("failed"))) {
                return std::unexpected("Generation output status is invalid: " + *oid);
            }
            const json* error = member(output, "error");
            if (error == nullptr || !(error->is_null() || error->is_string())) {
                return std::unexpected("Generation output error is invalid: " + *oid);
            }
            if (auto at = finite_number(member(output, "createdAt"), "Generation output createdAt: " + *oid); !at) {
                return std::unexpected(at.error());
            }
        }
    }
    if (const json* active = member(data, "activeAttemptId"); active != nullptr && !active->is_null()) {
        auto id = safe_id(active, "active generation attempt");
        if (!id) return std::unexpected(id.error());
        if (!attempt_ids.contains(*id)) return std::unexpected("Active generation attempt does not exist: " + nid);
    }
    if (const json* active = member(data, "activeOutputId"); active != nullptr && !active->is_null()) {
        auto id = safe_id(active, "active generation output");
        if (!id) return std::unexpected(id.error());
        if (!output_ids.contains(*id)) return std::unexpected("Active generation output does not exist: " + nid);
    }
    return {};
}

namespace {

Checked<> validate_node_data(std::string_view kind, const json& data, const std::string& nid) {
    auto fail = [&](std::string_view text) { return std::unexpected(std::string(text) + nid); };
    auto need_string = [&](const char* key, std::string_view text) -> Checked<> {
        if (!is_string_member(data, key)) return fail(text);
        return {};
    };
    auto optional_bool = [&](const char* key, const std::string& text) -> Checked<> {
        if (const json* v = member(data, key); v != nullptr && !v->is_boolean()) return fail(text);
        return {};
    };
    if (kind == "text") {
        if (auto ok = need_string("text", "Text data must contain text: "); !ok) return ok;
        if (const json* size = member(data, "fontSize")) {
            if (!size->is_number()) return fail("Text font size must be finite: ");
            const double v = size->get<double>();
            if (v < 8 || v > 256) return fail("Text font size is out of range: ");
        }
        if (const json* color = member(data, "color"); color != nullptr && !color->is_string()) {
            return fail("Text color must be a string: ");
        }
        for (const char* key : {"bold", "italic", "underline"}) {
            if (auto ok = optional_bool(key, "Text " + std::string(key) + " must be a boolean: "); !ok) return ok;
        }
    } else if (kind == "draw") {
        const json* path = member(data, "path");
        if (path == nullptr || !path->is_string()) return fail("Draw data must contain path: ");
        if (path->get_ref<const std::string&>().empty()) return fail("Draw data path must not be empty: ");
        if (auto ok = need_string("color", "Draw data must contain color: "); !ok) return ok;
        auto width = finite_number(member(data, "width"), "Draw data width: " + nid);
        if (!width) return std::unexpected(width.error());
        if (!(*width > 0)) return fail("Draw data width must be positive: ");
    } else if (kind == "shape") {
        if (auto ok = need_string("shape", "Shape data must contain shape: "); !ok) return ok;
        if (auto ok = need_string("fill", "Shape data must contain fill: "); !ok) return ok;
        if (auto ok = need_string("text", "Shape data must contain text: "); !ok) return ok;
        if (const json* stroke = member(data, "strokeWidth")) {
            if (!stroke->is_number()) return fail("Shape stroke width must be finite: ");
            const double v = stroke->get<double>();
            if (v < 1 || v > 12) return fail("Shape stroke width is out of range: ");
        }
        const json* start = member(data, "start");
        const json* end = member(data, "end");
        if ((start == nullptr) != (end == nullptr)) return fail("Shape endpoints must be paired: ");
        for (const char* key : {"start", "end"}) {
            const json* point = member(data, key);
            if (point == nullptr) continue;
            if (!point->is_object()) return fail("Shape " + std::string(key) + " must be an object: ");
            for (const char* axis : {"x", "y"}) {
                const json* v = member(*point, axis);
                if (v == nullptr || !v->is_number()) {
                    return fail("Shape " + std::string(key) + " " + axis + " must be finite: ");
                }
            }
        }
    } else if (kind == "sticky") {
        if (auto ok = need_string("text", "Sticky data must contain text: "); !ok) return ok;
        if (auto ok = need_string("color", "Sticky data must contain color: "); !ok) return ok;
    } else if (kind == "section") {
        if (auto ok = need_string("color", "Section data must contain color: "); !ok) return ok;
    } else if (kind == "comment") {
        if (auto ok = need_string("threadId", "Comment data must contain threadId: "); !ok) return ok;
        const json* resolved = member(data, "resolved");
        if (resolved == nullptr || !resolved->is_boolean()) return fail("Comment data must contain resolved: ");
    } else if (kind == "reaction") {
        const json* emoji = member(data, "emoji");
        if (emoji == nullptr || !emoji->is_string()) return fail("Reaction data must contain emoji: ");
        if (emoji->get_ref<const std::string&>().empty()) return fail("Reaction data emoji must not be empty: ");
    } else if (kind == "text-prompt") {
        if (auto ok = need_string("text", "Text prompt data must contain text: "); !ok) return ok;
    } else if (kind == "prompt-element") {
        if (auto ok = need_string("name", "Prompt Element data must contain name: "); !ok) return ok;
        if (auto ok = need_string("body", "Prompt Element data must contain body: "); !ok) return ok;
    } else if (kind == "prompt-template") {
        const json* id = member(data, "templateId");
        if (id == nullptr || !id->is_string()) return fail("Prompt Template data must contain templateId: ");
        if (auto ok = safe_id_str(id->get_ref<const std::string&>(), "Prompt Template templateId"); !ok) return ok;
        if (const json* target = member(data, "target");
            target != nullptr && !(*target == json("image") || *target == json("video"))) {
            return fail("Prompt Template target is invalid: ");
        }
        if (auto ok = need_string("subject", "Prompt Template data must contain subject: "); !ok) return ok;
        const json* refs = member(data, "referenceIds");
        if (refs == nullptr || !refs->is_array()) return fail("Prompt Template referenceIds must be an array: ");
        for (const json& ref : *refs) {
            if (auto ok = safe_id(&ref, "Prompt Template reference id"); !ok) return std::unexpected(ok.error());
        }
    } else if (kind == "text-overlay") {
        if (const json* document = member(data, "document")) {
            const bool valid = document->is_object() && html_layer_path(member(*document, "path")) &&
                               is_string_member(*document, "revision") && is_string_member(*document, "mediaId") &&
                               member(*document, "fps") != nullptr && (*document)["fps"].is_number() &&
                               (*document)["fps"].get<double>() > 0;
            if (!valid) return fail("HTML layer document is invalid: ");
        } else {
            const json* spec = member(data, "spec");
            if (spec == nullptr || !spec->is_object()) return fail("Text overlay data must contain spec: ");
            const json* items = member(*spec, "items");
            if (!is_string_member(*spec, "kind") || items == nullptr || !items->is_array()) {
                return fail("Text overlay spec is invalid: ");
            }
        }
    } else if (kind == "media-source") {
        const json* source = member(data, "source");
        if (source == nullptr || !source->is_object()) return fail("Media node data must contain source: ");
        const json* authority = member(*source, "authority");
        if (authority != nullptr && *authority == json("team-remote")) {
            if (auto ok = safe_id(member(data, "id"), "media input id"); !ok) return std::unexpected(ok.error());
            if (auto ok = safe_id(member(*source, "publishedFileId"), "Published File ID"); !ok) {
                return std::unexpected(ok.error());
            }
        } else {
            if (!is_string_member(*source, "filePath")) return fail("Media source must contain filePath: ");
            if (const json* thumb = member(*source, "thumbnailPath");
                thumb != nullptr && !thumb->is_null() && !thumb->is_string()) {
                return fail("Media source thumbnailPath must be null or a string: ");
            }
        }
    } else if (kind == "overlay-composite") {
        if (const json* render = member(data, "render"); render != nullptr && !render->is_null() && !render->is_object()) {
            return fail("Overlay composite render must be an object: ");
        }
    } else {  // the generator kinds
        if (auto ok = need_string("prompt", "Generator data must contain prompt: "); !ok) return ok;
        const json* refs = member(data, "referenceIds");
        if (refs == nullptr || !refs->is_array()) return fail("Generator referenceIds must be an array: ");
        for (const json& ref : *refs) {
            if (auto ok = safe_id(&ref, "generator reference id"); !ok) return std::unexpected(ok.error());
        }
        if (const json* exclusions = member(data, "promptReferenceExclusions")) {
            if (!exclusions->is_array()) return fail("Generator promptReferenceExclusions must be an array: ");
            for (const json& ref : *exclusions) {
                if (auto ok = safe_id(&ref, "generator prompt reference exclusion"); !ok) {
                    return std::unexpected(ok.error());
                }
            }
        }
        const json* results = member(data, "results");
        if (results == nullptr || !results->is_array()) return fail("Generator results must be an array: ");
        return validate_generation_attempts(data, nid);
    }
    return {};
}

}  // namespace

Checked<std::string> validate_node_with_kind_policy(const json& node, std::string_view context,
                                                    bool preserve_unknown_kinds) {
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
    if (auto ok = validate_node_data(kind_text, *data, nid); !ok) return std::unexpected(ok.error());
    return id;
}

Checked<std::string> validate_edge_with_kind_policy(const json& edge, std::string_view context,
                                                    bool preserve_unknown_kinds) {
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

Checked<> validate_graph_with_kind_policy(const json& graph, const std::string& page_id,
                                          bool preserve_unknown_kinds) {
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
        auto id = validate_node_with_kind_policy(node, page_id, preserve_unknown_kinds);
        if (!id) return std::unexpected(id.error());
        if (!node_ids.insert(*id).second) return std::unexpected("Graph node ID is duplicated: " + *id);
    }
    std::unordered_set<std::string> edge_ids;
    for (const json& edge : *edges) {
        auto id = validate_edge_with_kind_policy(edge, page_id, preserve_unknown_kinds);
        if (!id) return std::unexpected(id.error());
        if (!edge_ids.insert(*id).second) return std::unexpected("Graph edge ID is duplicated: " + *id);
    }
    return {};
}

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

Checked<> validate_path_id(std::string_view text, std::string_view label) {
    if (auto ok = validate_workspace_key(text); !ok) return ok;
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!safe) return std::unexpected(std::string(label) + " contains unsafe path characters");
    }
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
        if (auto ok = validate_graph_with_kind_policy(*graph, *page_id, preserve_unknown_kinds); !ok) return ok;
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

SanitizedGraph sanitize_graph(const json& graph) {
    static const json kEmpty = json::array();
    const json* nodes = member(graph, "nodes");
    const json* edges = member(graph, "edges");
    if (nodes == nullptr || !nodes->is_array()) nodes = &kEmpty;
    if (edges == nullptr || !edges->is_array()) edges = &kEmpty;
    SanitizedGraph out;
    json kept_nodes = json::array();
    json kept_edges = json::array();
    std::unordered_set<std::string> node_ids;
    for (const json& node : *nodes) {
        auto id = validate_node_with_kind_policy(node, "rescue", false);
        if (id && node_ids.insert(*id).second) {
            kept_nodes.push_back(node);
        } else {
            ++out.dropped_nodes;
        }
    }
    std::unordered_set<std::string> edge_ids;
    for (const json& edge : *edges) {
        auto id = validate_edge_with_kind_policy(edge, "rescue", false);
        const bool joined = id && node_ids.contains(edge["fromNodeId"].get_ref<const std::string&>()) &&
                            node_ids.contains(edge["toNodeId"].get_ref<const std::string&>());
        if (joined && edge_ids.insert(*id).second) {
            kept_edges.push_back(edge);
        } else {
            ++out.dropped_edges;
        }
    }
    out.graph = json::object();
    out.graph["edges"] = std::move(kept_edges);
    out.graph["nodes"] = std::move(kept_nodes);
    return out;
}

Checked<std::string> document_hash(const json& document) {
    auto hash = state::local_project_repository::state_content_hash(document);
    if (!hash) return std::unexpected(hash.error().to_string());
    return std::move(*hash);
}

}  // namespace tavik::commands::project_workspaces_document

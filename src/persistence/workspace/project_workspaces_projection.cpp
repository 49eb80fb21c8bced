#include "persistence/workspace/project_workspaces_projection.hpp"

#include <limits>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_document.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_workspaces_projection {

namespace doc = project_workspaces_document;
using nlohmann::json;

namespace {

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Checked<std::string> non_blank_string(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string() ||
        utils::trim_unicode_space(value->get_ref<const std::string&>()).empty()) {
        return std::unexpected(std::string(key) + " must be a non-blank string");
    }
    return value->get<std::string>();
}


bool crosses_whole(std::string_view kind) {
    for (std::string_view k : {"text", "draw", "shape", "sticky", "section", "reaction", "text-prompt", "text-overlay",
                               "prompt-element", "prompt-template"}) {
        if (k == kind) return true;
    }
    return false;
}

bool has_any_of(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// A web address whose host is a domain name that is not a loopback name.
bool public_web_address(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("https://")) rest = text.substr(8);
    else if (text.starts_with("http://")) rest = text.substr(7);
    else return false;
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.starts_with('[')) return false;  // an IPv6 literal
    if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    if (host.empty()) return false;
    const std::string lower = utils::ascii_lower(host);
    if (lower == "localhost" || lower.ends_with(".localhost")) return false;
    return lower.find_first_not_of("0123456789.") != std::string::npos;  // not a dotted IPv4 address
}

bool portable_source_key(std::string_view key) {
    if (!has_any_of(key, "%/:\\")) return true;
    constexpr std::string_view kMedia = "/.tavik/ai-studio/media/";
    if (key.starts_with(kMedia) && key.size() > kMedia.size()) {
        const std::string_view rest = key.substr(kMedia.size());
        if (!has_any_of(rest, "%:\\")) {
            bool clean = true;
            std::size_t start = 0;
            for (;;) {
                const std::size_t slash = rest.find('/', start);
                const std::string_view segment = rest.substr(start, slash - start);
                if (segment.empty() || segment == "." || segment == "..") clean = false;
                if (slash == std::string_view::npos) break;
                start = slash + 1;
            }
            if (clean) return true;
        }
    }
    return public_web_address(key);
}

bool crop_sketch_is_portable(const json& sketch) {
    const json* key = member(sketch, "sourceKey");
    if (key == nullptr || !key->is_string()) return false;
    const json keys = json::parse(key->get_ref<const std::string&>(), nullptr, false);
    if (!keys.is_array()) return false;
    for (const json& k : keys) {
        if (k.is_string() && !portable_source_key(k.get_ref<const std::string&>())) return false;
    }
    return true;
}

// The members every generator data and attempt request lose.
void strip_generator_request(json& object) {
    object.erase("imageEditorMask");
    if (auto it = object.find("cropSketchDocument"); it != object.end() && !it->is_null() &&
                                                     !crop_sketch_is_portable(*it)) {
        *it = nullptr;
    }
    if (auto recipe = object.find("generationRecipe"); recipe != object.end() && recipe->is_object()) {
        if (auto inputs = recipe->find("inputs"); inputs != recipe->end() && inputs->is_array()) {
            for (json& input : *inputs) {
                if (input.is_object()) input.erase("filePath");
            }
        }
    }
}

Checked<> project_generator(json& data) {
    strip_generator_request(data);
    auto attempts = data.find("attempts");
    if (attempts == data.end()) {
        data["attempts"] = json::array();
        data["activeAttemptId"] = nullptr;
        data["activeOutputId"] = nullptr;
    } else {
        for (json& attempt : *attempts) {
            if (auto request = attempt.find("request"); request != attempt.end() && request->is_object()) {
                strip_generator_request(*request);
            }
            for (json& output : attempt["outputs"]) {
                if (auto ref = output.find("mediaRef"); ref != output.end() && !ref->is_null()) {
                    if (!ref->is_object()) {
                        return std::unexpected(std::string("Generation media reference must be an object"));
                    }
                    const json* authority = member(*ref, "authority");
                    const json* status = member(output, "status");
                    const json* kind = member(output, "kind");
                    const bool shaped = ref->size() == 2 && authority != nullptr && *authority == json("team-remote") &&
                                        ref->contains("publishedFileId") && status != nullptr &&
                                        *status == json("completed") && kind != nullptr &&
                                        (*kind == json("image") || *kind == json("video"));
                    if (!shaped) {
                        return std::unexpected(std::string(
                            "Generation media reference requires a completed image/video and published identity"));
                    }
                    if (auto id = doc::safe_id(member(*ref, "publishedFileId"), "Generation Published File ID"); !id) {
                        return std::unexpected(id.error());
                    }
                }
                if (auto provenance = output.find("provenance"); provenance != output.end() && provenance->is_object()) {
                    if (auto recipe = provenance->find("recipe"); recipe != provenance->end() && recipe->is_object()) {
                        if (auto inputs = recipe->find("inputs"); inputs != recipe->end() && inputs->is_array()) {
                            for (json& input : *inputs) {
                                if (input.is_object()) input.erase("filePath");
                            }
                        }
                    }
                }
                output["url"] = nullptr;
                for (const char* key : {"thumbnailPath", "mediaBinItemId", "filePath", "layers"}) output.erase(key);
            }
        }
    }
    data["results"] = json::array();
    data["exposedResultId"] = nullptr;
    return {};
}

// A path inside the workspace folder, else `otherwise`.
json workspace_relative(const json* path, json otherwise) {
    if (path != nullptr && path->is_string()) {
        const auto& text = path->get_ref<const std::string&>();
        if (text.starts_with("${WORKSPACE}/") && text.size() > 12) return text;
    }
    return otherwise;
}

Checked<json> project_media_source(const json& data, bool allow_personal_media) {
    const json& source = data["source"];
    const json* authority = member(source, "authority");
    if (authority != nullptr && *authority == json("team-remote")) {
        return json{{"id", data["id"]},
                    {"source", {{"authority", "team-remote"}, {"publishedFileId", source["publishedFileId"]}}}};
    }
    const json* unavailable = member(source, "nativeMediaUnavailable");
    const json* offline = member(source, "isOffline");
    const json* file_path = member(source, "filePath");
    const json* thumbnail = member(source, "thumbnailPath");
    const bool placeholder = unavailable != nullptr && *unavailable == json(true) && offline != nullptr &&
                             *offline == json(true) && file_path != nullptr && *file_path == json("") &&
                             (thumbnail == nullptr || thumbnail->is_null());
    if (!allow_personal_media && !placeholder) {
        return std::unexpected(std::string("Published File projection is required before local media nodes can be shared"));
    }
    const json* file_name = member(source, "fileName");
    if (file_name == nullptr || !file_name->is_string()) {
        return std::unexpected(std::string("Personal media source requires fileName"));
    }
    auto media_item = doc::safe_id(member(source, "mediaItemId"), "media item id");
    if (!media_item) return std::unexpected(media_item.error());
    const json* type = member(source, "type");
    json out_source{{"type", type != nullptr && type->is_string() ? *type : json("media")},
                    {"mediaItemId", *media_item},
                    {"fileName", *file_name},
                    {"filePath", workspace_relative(file_path, "")},
                    {"thumbnailPath", workspace_relative(thumbnail, nullptr)}};
    for (const char* key : {"clipId", "frameSourceOf"}) {
        if (const json* v = member(source, key); v != nullptr && v->is_string()) out_source[key] = *v;
    }
    for (const char* key : {"timeSecs", "nativeMediaUnavailable", "isOffline"}) {
        if (const json* v = member(source, key)) out_source[key] = *v;
    }
    const json* id = member(data, "id");
    return json{{"id", id != nullptr && id->is_string() ? *id : json(*media_item)}, {"source", std::move(out_source)}};
}
}  // namespace

Checked<json> project_pages_document(const json& document, std::string_view workspace_id,
                                     bool allow_personal_media) {
    if (auto ok = doc::validate_pages_document_with_kind_policy(document, workspace_id, false); !ok) {
        return std::unexpected(ok.error());
    }
    json copy = document;
    for (json& page : copy["pages"]) {
        for (json& node : page["graph"]["nodes"]) {
            const std::string& kind = node["kind"].get_ref<const std::string&>();
            if (crosses_whole(kind)) continue;
            json& data = node["data"];
            if (kind == "overlay-composite") {
                data = json::object();
            } else if (kind == "comment") {
                data.erase("comments");
            } else if (kind == "media-source") {
                auto projected = project_media_source(data, allow_personal_media);
                if (!projected) return std::unexpected(projected.error());
                data = std::move(*projected);
            } else if (auto ok = project_generator(data); !ok) {
                return std::unexpected(ok.error());
            }
        }
    }
    if (auto ok = doc::validate_pages_document_with_kind_policy(copy, workspace_id, false); !ok) {
        return std::unexpected(ok.error());
    }
    return copy;
}

Checked<json> project_sync_workspace_document(const json& state) {
    auto key = doc::safe_id(member(state, "workspaceId"), "workspaceId");
    if (!key) return std::unexpected(key.error());
    if (auto ok = doc::validate_workspace_key(*key); !ok) return std::unexpected(ok.error());
    return project_pages_document(state, *key, true);
}

namespace {

// Nodes by page id and node id.
std::map<std::pair<std::string, std::string>, const json*> nodes_by_id(const json& state) {
    std::map<std::pair<std::string, std::string>, const json*> out;
    const json* pages = member(state, "pages");
    if (pages == nullptr || !pages->is_array()) return out;
    for (const json& page : *pages) {
        const json* page_id = member(page, "pageId");
        const json* graph = member(page, "graph");
        const json* nodes = graph != nullptr ? member(*graph, "nodes") : nullptr;
        if (page_id == nullptr || !page_id->is_string() || nodes == nullptr || !nodes->is_array()) continue;
        for (const json& node : *nodes) {
            const json* id = member(node, "id");
            if (id != nullptr && id->is_string()) out[{page_id->get<std::string>(), id->get<std::string>()}] = &node;
        }
    }
    return out;
}

void restore_node(json& target, const json& local) {
    const json* kind = member(local, "kind");
    const json* local_data = member(local, "data");
    if (kind == nullptr || !kind->is_string() || local_data == nullptr || !local_data->is_object() ||
        member(target, "kind") == nullptr || target["kind"] != *kind) {
        return;
    }
    const std::string& k = kind->get_ref<const std::string&>();
    if (crosses_whole(k)) return;
    json& data = target["data"];
    if (!data.is_object()) data = json::object();
    auto copy_member = [&](json& into, const json& from, const char* key) {
        if (const json* v = member(from, key)) into[key] = *v;
    };
    if (k == "overlay-composite") {
        data = *local_data;
    } else if (k == "comment") {
        copy_member(data, *local_data, "comments");
    } else if (k == "media-source") {
        const json* local_source = member(*local_data, "source");
        if (local_source == nullptr || !data.contains("source") || !data["source"].is_object()) return;
        json& source = data["source"];
        if (source.value("authority", json()) == json("team-remote")) return;
        copy_member(source, *local_source, "filePath");
        copy_member(source, *local_source, "thumbnailPath");
    } else {
        for (const char* key : {"results", "exposedResultId", "imageEditorMask"}) copy_member(data, *local_data, key);
    }
}

}  // namespace

void restore_device_local_fields(json& target_state, const json& local_state) {
    const auto local_nodes = nodes_by_id(local_state);
    if (local_nodes.empty() || !target_state.is_object() || !target_state.contains("pages")) return;
    for (json& page : target_state["pages"]) {
        const json* page_id = member(page, "pageId");
        if (page_id == nullptr || !page_id->is_string() || !page.contains("graph")) continue;
        json& graph = page["graph"];
        if (!graph.is_object() || !graph.contains("nodes") || !graph["nodes"].is_array()) continue;
        for (json& node : graph["nodes"]) {
            const json* id = member(node, "id");
            if (id == nullptr || !id->is_string()) continue;
            auto found = local_nodes.find({page_id->get<std::string>(), id->get<std::string>()});
            if (found != local_nodes.end()) restore_node(node, *found->second);
        }
    }
}

Checked<> validate_remote_workspace(const json& record, std::string_view project_id, std::string_view owner_team_id,
                                    std::optional<std::string_view> workspace_id) {
    auto project = non_blank_string(record, "project_id");
    if (!project) return std::unexpected(project.error());
    if (*project != project_id) return std::unexpected(std::string("server returned a Workspace for another Project"));
    if (const json* authority = member(record, "authority"); authority == nullptr || *authority != json("team-remote")) {
        return std::unexpected(std::string("server returned a non-team Workspace"));
    }
    auto workspace = doc::safe_id(member(record, "workspace_id"), "workspace_id");
    if (!workspace) return std::unexpected(workspace.error());
    if (workspace_id && *workspace != *workspace_id) {
        return std::unexpected(std::string("server Workspace identity differs from the requested Workspace"));
    }
    auto owner = non_blank_string(record, "owner_team_id");
    if (!owner) return std::unexpected(owner.error());
    if (*owner != owner_team_id) {
        return std::unexpected(std::string("server Workspace owner Team differs from the local Project owner"));
    }
    return {};
}

Checked<> validate_remote_collection(const json& list, std::string_view project_id,
                                     std::string_view owner_team_id) {
    if (!list.is_array()) return std::unexpected(std::string("server Workspace list must be an array"));
    for (const json& record : list) {
        // Each record is checked against the id it names itself; a record
        // without a usable id fails inside the record check.
        const json* id = member(record, "workspace_id");
        const std::string workspace_id = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
        if (auto ok = validate_remote_workspace(record, project_id, owner_team_id, workspace_id); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return {};
}

Checked<std::uint64_t> validate_team_commit_response(const json& answer, std::string_view project_id,
                                                     std::string_view owner_team_id, std::string_view workspace_id,
                                                     std::uint64_t expected_revision) {
    if (auto ok = validate_remote_workspace(answer, project_id, owner_team_id, workspace_id); !ok) {
        return std::unexpected(ok.error());
    }
    const json* revision = member(answer, "revision");
    // Only a JSON integer that is not negative; 5.0 and 1e3 are floats here.
    if (revision == nullptr || !revision->is_number_unsigned()) {
        if (revision == nullptr || !revision->is_number_integer() || revision->get<std::int64_t>() < 0) {
            return std::unexpected(std::string("server Workspace revision must be a non-negative integer"));
        }
    }
    const auto actual = revision->get<std::uint64_t>();
    const auto awaited =
        expected_revision == std::numeric_limits<std::uint64_t>::max() ? expected_revision : expected_revision + 1;
    if (actual != awaited) {
        return std::unexpected("server Workspace revision did not advance exactly once: expected " +
                               std::to_string(awaited) + ", actual " + std::to_string(actual));
    }
    return actual;
}

}  // namespace tavik::commands::project_workspaces_projection

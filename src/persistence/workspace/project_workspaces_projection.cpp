#include "persistence/workspace/project_workspaces_projection.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_document.hpp"
#include "utils/json/value.hpp"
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
    // A URL's scheme is read without regard to letter case.
    const std::string head = utils::ascii_lower(text.substr(0, 8));
    std::string_view rest;
    if (head.starts_with("https://")) rest = text.substr(8);
    else if (head.starts_with("http://")) rest = text.substr(7);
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
    auto keys = tavik::json::parse_value(key->get_ref<const std::string&>());
    if (!keys || !keys->is_array()) return false;
    for (const json& k : *keys) {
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
    if (auto ok = doc::validate_local_document_with_kind_policy(state, *key, false); !ok) {
        return std::unexpected(ok.error());
    }
    // The personal members (owner, participants, scope) stay on this
    // device: only the pages document is projected.
    json pages_document = json::object();
    pages_document["activePageId"] = state["activePageId"];
    pages_document["pages"] = state["pages"];
    pages_document["version"] = 4;
    pages_document["workspaceId"] = *key;
    auto projected = project_pages_document(pages_document, *key, true);
    if (!projected) return std::unexpected(projected.error());
    json out = json::object();
    out["activePageId"] = std::move((*projected)["activePageId"]);
    out["linkedShotIds"] = state["linkedShotIds"];
    out["pages"] = std::move((*projected)["pages"]);
    out["title"] = state["title"];
    out["version"] = 4;
    out["workspaceId"] = std::move(*key);
    return out;
}

namespace {

// Two objects agree on a member: both lack it, or both hold equal values.
bool same_member(const json& a, const json& b, std::string_view key) {
    const json* x = member(a, key);
    const json* y = member(b, key);
    if (x == nullptr || y == nullptr) return x == y;
    return *x == *y;
}

bool absent_or_null(const json* value) { return value == nullptr || value->is_null(); }

void put_back(json& target, const json& source, std::string_view key) {
    const json* from = member(source, key);
    if (absent_or_null(from) || !target.is_object() || !absent_or_null(member(target, key))) return;
    target[std::string(key)] = *from;
}

json* mutable_member(json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void restore_recipe(json* incoming, const json* local) {
    if (incoming == nullptr || local == nullptr) return;
    json* in_inputs = mutable_member(*incoming, "inputs");
    const json* local_inputs = member(*local, "inputs");
    if (in_inputs == nullptr || local_inputs == nullptr || !in_inputs->is_array() || !local_inputs->is_array()) return;
    const std::size_t pairs = std::min(in_inputs->size(), local_inputs->size());
    for (std::size_t i = 0; i < pairs; ++i) {
        json& in = (*in_inputs)[i];
        const json& from = (*local_inputs)[i];
        if (!in.is_object() || !from.is_object() || from.size() != in.size() + 1) continue;
        bool contained = true;
        for (auto it = in.begin(); it != in.end() && contained; ++it) {
            const json* other = member(from, it.key());
            contained = other != nullptr && *other == it.value();
        }
        if (contained) put_back(in, from, "filePath");
    }
}

// What a generator's data and each attempt's request keep on this device.
void restore_generator_request(json& incoming, const json& local) {
    put_back(incoming, local, "imageEditorMask");
    if (const json* sketch = member(local, "cropSketchDocument");
        sketch != nullptr && !sketch->is_null() && !crop_sketch_is_portable(*sketch)) {
        put_back(incoming, local, "cropSketchDocument");
    }
    restore_recipe(mutable_member(incoming, "generationRecipe"), member(local, "generationRecipe"));
}

// An id as a set key; a missing id is a key of its own, so that "missing
// matches missing".
std::string id_key(const json& object) {
    const json* id = member(object, "id");
    if (id == nullptr) return std::string(1, '\x01');
    if (id->is_string()) return "s" + id->get<std::string>();
    return "j" + id->dump();
}

void restore_generator(json& data, const json& local) {
    restore_generator_request(data, local);
    std::unordered_set<std::string> incoming_outputs;
    const json* local_attempts = member(local, "attempts");
    if (json* attempts = mutable_member(data, "attempts"); attempts != nullptr && attempts->is_array()) {
        for (json& attempt : *attempts) {
            const json* matched = nullptr;
            if (local_attempts != nullptr && local_attempts->is_array()) {
                for (const json& candidate : *local_attempts) {
                    if (same_member(candidate, attempt, "id")) {
                        matched = &candidate;
                        break;
                    }
                }
            }
            if (matched != nullptr) {
                json* request = mutable_member(attempt, "request");
                const json* local_request = member(*matched, "request");
                if (request != nullptr && local_request != nullptr && request->is_object() &&
                    local_request->is_object()) {
                    restore_generator_request(*request, *local_request);
                }
            }
            json* outputs = mutable_member(attempt, "outputs");
            if (outputs == nullptr || !outputs->is_array()) continue;
            const json* local_outputs = matched != nullptr ? member(*matched, "outputs") : nullptr;
            for (json& output : *outputs) {
                incoming_outputs.insert(id_key(output));
                if (local_outputs == nullptr || !local_outputs->is_array()) continue;
                for (const json& candidate : *local_outputs) {
                    if (!same_member(candidate, output, "id") || !same_member(candidate, output, "taskId")) continue;
                    if (output.is_object() && candidate.is_object()) {
                        for (const char* key : {"url", "filePath", "thumbnailPath", "mediaBinItemId", "layers"}) {
                            put_back(output, candidate, key);
                        }
                        json* provenance = mutable_member(output, "provenance");
                        const json* local_provenance = member(candidate, "provenance");
                        if (provenance != nullptr && local_provenance != nullptr) {
                            restore_recipe(mutable_member(*provenance, "recipe"), member(*local_provenance, "recipe"));
                        }
                    }
                    break;
                }
            }
        }
    }
    json* results = mutable_member(data, "results");
    const json* local_results = member(local, "results");
    if (results == nullptr || !results->is_array() || !results->empty() || local_results == nullptr ||
        !local_results->is_array()) {
        return;
    }
    std::unordered_set<std::string> local_outputs;
    if (local_attempts != nullptr && local_attempts->is_array()) {
        for (const json& attempt : *local_attempts) {
            const json* outputs = member(attempt, "outputs");
            if (outputs == nullptr || !outputs->is_array()) continue;
            for (const json& output : *outputs) local_outputs.insert(id_key(output));
        }
    }
    // A result stays when its output survived on the server, or when it
    // never belonged to an attempt (made on this device).
    std::unordered_set<std::string> kept_ids;
    for (const json& result : *local_results) {
        const std::string key = id_key(result);
        if (incoming_outputs.contains(key) || !local_outputs.contains(key)) {
            results->push_back(result);
            kept_ids.insert(key);
        }
    }
    const json* exposed = member(local, "exposedResultId");
    if (exposed != nullptr && kept_ids.contains(id_key(json{{"id", *exposed}})) &&
        absent_or_null(member(data, "exposedResultId"))) {
        data["exposedResultId"] = *exposed;
    }
}

bool team_remote_source(const json& source) {
    const json* authority = member(source, "authority");
    return authority != nullptr && *authority == json("team-remote");
}

bool workspace_path(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.starts_with("${WORKSPACE}/") && text.size() > 12;
}

void restore_media_source(json& data, const json& local) {
    json* source = mutable_member(data, "source");
    const json* local_source = member(local, "source");
    if (source == nullptr || local_source == nullptr || !source->is_object() || !local_source->is_object()) return;
    const bool remote = team_remote_source(*source);
    if (remote != team_remote_source(*local_source)) return;
    if (remote ? !same_member(*source, *local_source, "publishedFileId")
               : !same_member(*source, *local_source, "mediaItemId") ||
                     !same_member(*source, *local_source, "fileName")) {
        return;
    }
    for (auto it = local.begin(); it != local.end(); ++it) {
        if (it.key() == "id" || it.key() == "source" || data.contains(it.key())) continue;
        data[it.key()] = it.value();
    }
    static constexpr std::array<std::string_view, 8> kPortable{
        "type", "clipId", "fileName", "timeSecs", "isOffline", "mediaItemId", "frameSourceOf", "nativeMediaUnavailable"};
    for (auto it = local_source->begin(); it != local_source->end(); ++it) {
        const std::string& key = it.key();
        if (remote) {
            if (!source->contains(key)) (*source)[key] = it.value();
            continue;
        }
        if (std::find(kPortable.begin(), kPortable.end(), key) != kPortable.end()) continue;
        if (key == "filePath" || key == "thumbnailPath") {
            // A workspace-relative path already crossed with the document.
            if (workspace_path(it.value())) continue;
            const json* incoming = member(*source, key);
            if (absent_or_null(incoming) || *incoming == json("")) (*source)[key] = it.value();
            continue;
        }
        if (!source->contains(key)) (*source)[key] = it.value();
    }
}

void restore_node(json& node, const json& local) {
    const json* kind = member(node, "kind");
    if (kind == nullptr || !kind->is_string()) return;
    const std::string& k = kind->get_ref<const std::string&>();
    json* data = mutable_member(node, "data");
    const json* local_data = member(local, "data");
    if (crosses_whole(k) || data == nullptr || local_data == nullptr || !data->is_object() ||
        !local_data->is_object()) {
        return;
    }
    if (k == "overlay-composite") {
        put_back(*data, *local_data, "render");
    } else if (k == "comment") {
        if (same_member(*data, *local_data, "threadId")) put_back(*data, *local_data, "comments");
    } else if (k == "media-source") {
        restore_media_source(*data, *local_data);
    } else {
        restore_generator(*data, *local_data);
    }
}

const json* graph_nodes(const json& page) {
    const json* graph = member(page, "graph");
    const json* nodes = graph != nullptr ? member(*graph, "nodes") : nullptr;
    return nodes != nullptr && nodes->is_array() ? nodes : nullptr;
}

}  // namespace

void restore_device_local_fields(json& target_state, const json& local_state) {
    json* pages = mutable_member(target_state, "pages");
    const json* local_pages = member(local_state, "pages");
    if (pages == nullptr || local_pages == nullptr || !pages->is_array() || !local_pages->is_array()) return;
    for (json& page : *pages) {
        const json* local_page = nullptr;
        for (const json& candidate : *local_pages) {
            if (same_member(candidate, page, "pageId")) {
                local_page = &candidate;
                break;
            }
        }
        if (local_page == nullptr) continue;
        const json* local_nodes = graph_nodes(*local_page);
        if (local_nodes == nullptr || graph_nodes(page) == nullptr) continue;
        // First node of each id and kind: node ids repeat only in damaged
        // documents, and then the first wins.
        std::unordered_map<std::string, const json*> by_id_and_kind;
        for (const json& candidate : *local_nodes) {
            by_id_and_kind.try_emplace(id_key(candidate) + '\0' + (member(candidate, "kind") == nullptr
                                                                       ? std::string(1, '\x01')
                                                                       : "v" + candidate["kind"].dump()),
                                       &candidate);
        }
        for (json& node : page["graph"]["nodes"]) {
            const std::string key = id_key(node) + '\0' +
                                    (member(node, "kind") == nullptr ? std::string(1, '\x01')
                                                                     : "v" + node["kind"].dump());
            if (auto found = by_id_and_kind.find(key); found != by_id_and_kind.end()) {
                restore_node(node, *found->second);
            }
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

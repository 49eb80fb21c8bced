#include "persistence/ai_studio/ai_studio_refs_graph.hpp"

#include <filesystem>
#include <set>
#include <utility>

#include "types/project.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNativeUnavailable = "nativeMediaUnavailable";
constexpr const char* kIsOffline = "isOffline";

bool is_media_source_node(const nlohmann::json& node) {
    const auto kind = node.find("kind");
    if (kind == node.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "media-source") {
        return false;
    }
    const auto data = node.find("data");
    if (data == node.end() || !data->is_object()) return false;
    const auto source = data->find("source");
    return source != data->end() && source->is_object();
}

void visit_graph_sources(nlohmann::json& value, const std::function<void(nlohmann::json&)>& visit) {
    if (value.is_array()) {
        for (auto& element : value.get_ref<nlohmann::json::array_t&>()) {
            if (element.is_structured()) visit_graph_sources(element, visit);
        }
        return;
    }
    if (!value.is_object()) return;
    if (is_media_source_node(value)) visit(value["data"]["source"]);
    // Objects keep their members in ascending key order.
    for (auto& member : value.get_ref<nlohmann::json::object_t&>()) {
        if (member.second.is_structured()) visit_graph_sources(member.second, visit);
    }
}

const std::string* string_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

bool is_true(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void visit_media_sources_mut(nlohmann::json& graph, const std::function<void(nlohmann::json& source)>& visit) {
    visit_graph_sources(graph, visit);
}

void mark_native_unavailable(nlohmann::json& source, bool is_offline, bool& changed) {
    if (!is_true(source, kNativeUnavailable)) {
        source[kNativeUnavailable] = true;
        changed = true;
    }
    const auto offline = source.find(kIsOffline);
    if (offline == source.end() || !offline->is_boolean() || offline->get<bool>() != is_offline) {
        source[kIsOffline] = is_offline;
        changed = true;
    }
}

void clear_native_unavailable(nlohmann::json& source, bool& changed) {
    if (source.erase(kNativeUnavailable) > 0) changed = true;
    if (source.erase(kIsOffline) > 0) changed = true;
}

void rewrite_source_id(nlohmann::json& source, const std::string& old_id, const utils::Uuid& new_id,
                       GraphRefReconcileResult& result) {
    std::string text = new_id.to_string();
    if (text == old_id) return;
    source["mediaItemId"] = text;
    result.rewrites.insert_or_assign(old_id, std::move(text));
    result.graph_changed = true;
}

void apply_related_id_rewrites(nlohmann::json& graph, const std::unordered_map<std::string, std::string>& rewrites,
                               bool& changed) {
    visit_media_sources_mut(graph, [&](nlohmann::json& source) {
        for (const char* name : {"mediaItemId", "frameSourceOf"}) {
            const std::string* present = string_member(source, name);
            if (present == nullptr) continue;
            const auto mapped = rewrites.find(*present);
            if (mapped == rewrites.end()) continue;
            source[name] = mapped->second;
            changed = true;
        }
    });
}

std::optional<utils::Uuid> source_media_uuid(const nlohmann::json& source) {
    const std::string* id = string_member(source, "mediaItemId");
    if (id == nullptr || id->empty()) return std::nullopt;
    return utils::Uuid::parse(*id);
}

GraphRefReconcileResult reconcile_cached_graph_refs(nlohmann::json& graph, types::ProjectState& project,
                                                    const std::map<utils::Uuid, types::MediaItem>& cached) {
    GraphRefReconcileResult result;
    std::set<utils::Uuid> known_ids;
    // Paths compare component by component; the later item wins.
    std::map<fs::path, utils::Uuid> id_by_path;
    for (const types::MediaItem& item : project.media_items) {
        known_ids.insert(item.id);
        id_by_path.insert_or_assign(fs::path(item.file_path), item.id);
    }
    visit_media_sources_mut(graph, [&](nlohmann::json& source) {
        const std::string* id_text = string_member(source, "mediaItemId");
        if (id_text == nullptr || id_text->empty()) {
            mark_native_unavailable(source, true, result.graph_changed);
            return;
        }
        const std::optional<utils::Uuid> id = utils::Uuid::parse(*id_text);
        if (!id) {
            mark_native_unavailable(source, is_true(source, kIsOffline), result.graph_changed);
            return;
        }
        if (known_ids.contains(*id)) {
            clear_native_unavailable(source, result.graph_changed);
            return;
        }
        const auto hit = cached.find(*id);
        if (hit == cached.end()) {
            mark_native_unavailable(source, false, result.graph_changed);
            return;
        }
        const fs::path cached_path(hit->second.file_path);
        if (const auto in_bin = id_by_path.find(cached_path); in_bin != id_by_path.end()) {
            const std::string old_id = *id_text;
            rewrite_source_id(source, old_id, in_bin->second, result);
        } else {
            project.media_items.push_back(hit->second);
            known_ids.insert(hit->second.id);
            id_by_path.insert_or_assign(cached_path, hit->second.id);
            result.media_added = true;
        }
        clear_native_unavailable(source, result.graph_changed);
    });
    if (!result.rewrites.empty()) apply_related_id_rewrites(graph, result.rewrites, result.graph_changed);
    return result;
}

}  // namespace tavik::commands::project

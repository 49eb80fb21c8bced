#include "persistence/sync/project_sync_timeline_merge.hpp"

#include <algorithm>
#include <utility>

#include "persistence/sync/project_sync_merge.hpp"
#include "persistence/sync/project_sync_timeline_replay.hpp"

namespace tavik::commands::project::project_sync_timeline_merge {

namespace {

const nlohmann::json* merge_at(const nlohmann::json& document, std::string_view pointer) {
    const nlohmann::json::json_pointer at{std::string(pointer)};
    if (!document.contains(at)) return nullptr;
    return &document.at(at);
}

nlohmann::json* merge_at_mut(nlohmann::json& document, std::string_view pointer) {
    const nlohmann::json::json_pointer at{std::string(pointer)};
    if (!document.contains(at)) return nullptr;
    return &document.at(at);
}

// The first entry of `pointer`'s array, in source order, whose "id" is `id`.
const nlohmann::json* merge_find_in_sources(const std::vector<const nlohmann::json*>& sources,
                                            std::string_view pointer, const std::string& id) {
    for (const nlohmann::json* source : sources) {
        const nlohmann::json* entries = merge_at(*source, pointer);
        if (entries == nullptr || !entries->is_array()) continue;
        for (const nlohmann::json& entry : *entries) {
            if (!entry.is_object()) continue;
            const auto found = entry.find("id");
            if (found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == id) {
                return &entry;
            }
        }
    }
    return nullptr;
}

// The folder an entry sits in: "folder_id" when the key is there (null
// included), else "parent_id".
std::optional<std::string> merge_container_of(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto found = entry.find("folder_id");
    if (found == entry.end()) found = entry.find("parent_id");
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::set<std::string> ids_at(const nlohmann::json& document, std::string_view pointer) {
    std::set<std::string> ids;
    const nlohmann::json* entries = merge_at(document, pointer);
    if (entries == nullptr || !entries->is_array()) return ids;
    for (const nlohmann::json& entry : *entries) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_string()) ids.insert(id->get<std::string>());
    }
    return ids;
}

std::set<std::string> clips(const nlohmann::json& document) {
    std::set<std::string> refs;
    const nlohmann::json* sequences = merge_at(document, "/timeline/sequences");
    if (sequences == nullptr || !sequences->is_array()) return refs;
    for (const nlohmann::json& sequence : *sequences) {
        if (!sequence.is_object()) continue;
        const auto tracks = sequence.find("tracks");
        if (tracks == sequence.end() || !tracks->is_array()) continue;
        for (const nlohmann::json& track : *tracks) {
            if (!track.is_object()) continue;
            const auto track_clips = track.find("clips");
            if (track_clips == track.end() || !track_clips->is_array()) continue;
            for (const nlohmann::json& clip : *track_clips) {
                if (!clip.is_object()) continue;
                const auto ref = clip.find("media_ref");
                if (ref != clip.end() && ref->is_string()) refs.insert(ref->get<std::string>());
            }
        }
    }
    return refs;
}

void restore_referenced_bin_entries(nlohmann::json& out, const std::vector<const nlohmann::json*>& sources) {
    const std::set<std::string> present = ids_at(out, "/mediaBin/items");
    std::vector<nlohmann::json> restored;
    for (const std::string& id : clips(out)) {
        if (present.contains(id)) continue;
        if (const nlohmann::json* entry = merge_find_in_sources(sources, "/mediaBin/items", id)) {
            restored.push_back(*entry);
        }
    }
    nlohmann::json* items = merge_at_mut(out, "/mediaBin/items");
    if (items != nullptr && items->is_array()) {
        for (nlohmann::json& entry : restored) items->push_back(std::move(entry));
    }

    // Each pass brings back the parents of the folders the previous one
    // added, so any depth of nesting is restored.
    for (;;) {
        const std::set<std::string> existing = ids_at(out, "/mediaBin/folders");
        std::set<std::string> wanted;
        for (const char* pointer : {"/mediaBin/items", "/mediaBin/folders"}) {
            const nlohmann::json* entries = merge_at(out, pointer);
            if (entries == nullptr || !entries->is_array()) continue;
            for (const nlohmann::json& entry : *entries) {
                auto container = merge_container_of(entry);
                if (container && !existing.contains(*container)) wanted.insert(std::move(*container));
            }
        }
        std::vector<nlohmann::json> found;
        for (const std::string& id : wanted) {
            if (const nlohmann::json* entry = merge_find_in_sources(sources, "/mediaBin/folders", id)) {
                found.push_back(*entry);
            }
        }
        nlohmann::json* folders = merge_at_mut(out, "/mediaBin/folders");
        if (found.empty() || folders == nullptr || !folders->is_array()) break;
        for (nlohmann::json& entry : found) folders->push_back(std::move(entry));
    }

    if (items = merge_at_mut(out, "/mediaBin/items"); items != nullptr && items->is_array()) {
        auto key = [](const nlohmann::json& entry) -> const std::string* {
            if (!entry.is_object()) return nullptr;
            const auto id = entry.find("id");
            return id != entry.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
        };
        std::stable_sort(items->begin(), items->end(), [&key](const nlohmann::json& a, const nlohmann::json& b) {
            const std::string* ka = key(a);
            const std::string* kb = key(b);
            if (ka == nullptr || kb == nullptr) return ka == nullptr && kb != nullptr;
            return *ka < *kb;
        });
    }
}

nlohmann::json merge_timeline_metadata(const std::optional<nlohmann::json>& base, const nlohmann::json& local,
                                       const nlohmann::json& remote, const nlohmann::json& rebased,
                                       bool prefer_remote) {
    namespace replay = project_sync_timeline_replay;
    std::optional<nlohmann::json> base_view;
    if (base) base_view = replay::metadata(*base);
    const nlohmann::json merged =
        project_sync_merge::merge(base_view, replay::metadata(local), replay::metadata(remote),
                                  prefer_remote ? project_sync_merge::MergeSide::Remote
                                                : project_sync_merge::MergeSide::Local);

    nlohmann::json out = rebased;
    const nlohmann::json* bin = merge_at(merged, "/mediaBin");
    const nlohmann::json* settings = merge_at(merged, "/timeline/project_settings");
    if (!out.is_object()) out = nlohmann::json::object();
    out["mediaBin"] = bin != nullptr ? *bin : nlohmann::json();
    if (!out.contains("timeline") || !out["timeline"].is_object()) out["timeline"] = nlohmann::json::object();
    out["timeline"]["project_settings"] = settings != nullptr ? *settings : nlohmann::json();

    std::vector<const nlohmann::json*> sources;
    if (prefer_remote) {
        sources = {&remote, &local};
    } else {
        sources = {&local, &remote};
    }
    if (base) sources.push_back(&*base);
    restore_referenced_bin_entries(out, sources);
    return out;
}

}  // namespace tavik::commands::project::project_sync_timeline_merge

#include "persistence/sync/project_sync_timeline_document.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "collab/media/paths.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/folder_dirs.hpp"
#include "persistence/sync/project_sync_lut_files.hpp"
#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "state/local_project_repository/document.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::project_sync_timeline_document {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kDeviceMediaFoldersBinding = "device.media_folders";

TavikError corrupted_document(std::string text) { return error_kind::ProjectCorrupted{std::move(text)}; }

TavikError json_failure(const json::Error& e) { return TavikError::serialization(e.to_string()); }

std::string lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool valid_utf8_name(const fs::path& part, std::string& out) {
    // Paths on this system are bytes; a key must be text.
    out = part.string();
    return utils::lossy_utf8(out) == out;
}

std::string with_id_suffix(const std::string& name, const std::string& digits) {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        return name.substr(0, dot) + " (" + digits + ")." + name.substr(dot + 1);
    }
    return name + " (" + digits + ")";
}

fs::path canonical_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path : out;
}

std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& root) {
    auto p = path.lexically_normal();
    auto r = root.lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return std::nullopt;
        ++pi;
    }
    fs::path rest;
    for (; pi != p.end(); ++pi) {
        if (!pi->empty()) rest /= *pi;
    }
    return rest;
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::path(path), ec);
}

}  // namespace

Result<std::string> document_hash(const Json& document) {
    auto hash = state::local_project_repository::state_content_hash(document);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    return std::move(*hash);
}

bool is_portable_key(std::string_view text) {
    if (text.empty() || text.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('/', start);
        const std::string_view segment = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.find(':') != std::string_view::npos) {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string portable_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == ':' || c == '\\') c = '_';
    }
    const auto first = out.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return "media";
    out = out.substr(first, out.find_last_not_of(" \t\n\r\f\v") - first + 1);
    if (out == "." || out == "..") return "media";
    return out;
}

std::optional<std::string> relative_key(const fs::path& path, const fs::path& root) {
    std::optional<fs::path> rest = strip_prefix(path, root);
    if (!rest) rest = strip_prefix(canonical_or_self(path), canonical_or_self(root));
    if (!rest || rest->empty()) return std::nullopt;
    std::string key;
    for (const auto& part : *rest) {
        std::string text;
        if (part == "." || part == ".." || !valid_utf8_name(part, text)) return std::nullopt;
        if (!key.empty()) key += '/';
        key += text;
    }
    if (!is_portable_key(key)) return std::nullopt;
    return key;
}

std::vector<std::string> media_keys(const types::ProjectState& project) {
    const std::optional<fs::path> root = workspace_root_for_project(project);
    std::vector<std::optional<std::string>> inside(project.media_items.size());
    std::set<std::string> used;
    if (root) {
        for (std::size_t i = 0; i < project.media_items.size(); ++i) {
            inside[i] = relative_key(fs::path(project.media_items[i].file_path), *root);
            if (inside[i]) used.insert(lower_text(*inside[i]));
        }
    }
    std::vector<std::string> out;
    out.reserve(project.media_items.size());
    for (std::size_t i = 0; i < project.media_items.size(); ++i) {
        if (inside[i]) {
            out.push_back(*inside[i]);
            continue;
        }
        const types::MediaItem& item = project.media_items[i];
        std::string name = portable_file_name(item.file_name);
        std::optional<std::string> folder;
        if (auto dir = folder_relative_dir(project.media_folders, item.folder_id); dir && !dir->empty()) {
            std::string joined;
            bool plain = true;
            for (const auto& part : *dir) {
                std::string text;
                if (!valid_utf8_name(part, text)) {
                    plain = false;
                    break;
                }
                if (!joined.empty()) joined += '/';
                joined += text;
            }
            if (plain && is_portable_key(joined)) folder = std::move(joined);
        }
        auto candidate = [&] { return folder ? *folder + "/" + name : name; };
        std::string key = candidate();
        if (used.contains(lower_text(key))) {
            name = with_id_suffix(name, item.id.to_string().substr(0, 8));
            key = candidate();
        }
        used.insert(lower_text(key));
        out.push_back(std::move(key));
    }
    return out;
}

Result<Json> portable_item(const types::MediaItem& item, const std::string& key) {
    auto value = json::to_value(item);
    if (!value) return std::unexpected(json_failure(value.error()));
    if (!value->is_object()) return std::unexpected(corrupted_document("Media item is not an object"));
    for (const char* member : {"file_path", "thumbnail_path", "proxy_path", "proxy_profile", "is_offline"}) {
        value->erase(member);
    }
    (*value)["mediaKey"] = key;
    return std::move(*value);
}

Result<Json> portable_timeline_document(const types::ProjectState& project) {
    const std::vector<std::string> keys = media_keys(project);
    std::vector<std::size_t> order(project.media_items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // By the hyphenated lower-case text, the order every peer sorts by.
    std::vector<std::string> ids;
    ids.reserve(order.size());
    for (const auto& item : project.media_items) ids.push_back(item.id.to_string());
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });

    Json items = Json::array();
    for (std::size_t i : order) {
        auto item = portable_item(project.media_items[i], keys[i]);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    auto folders = json::to_value(project.media_folders);
    if (!folders) return std::unexpected(json_failure(folders.error()));

    auto persisted = timeline_persistence(project);
    if (!persisted) return std::unexpected(std::move(persisted.error()));
    Json timeline = std::move(persisted->snapshot);
    timeline["active_sequence_id"] = nullptr;
    if (auto it = timeline.find("sequences"); it != timeline.end()) {
        project_sync_lut_files::luts_to_keys(*it, project_sync_lut_files::lut_files_in(*it, project));
    }

    Json document = Json::object();
    document["version"] = kPortableDocumentVersion;
    document["mediaBin"] = {{"folders", std::move(*folders)}, {"items", std::move(items)}};
    document["timeline"] = std::move(timeline);
    return document;
}

Result<std::vector<MediaPlacement>> apply_portable_timeline_document(types::ProjectState& project,
                                                                     const Json& document, const fs::path& root) {
    const auto version = document.is_object() ? document.find("version") : document.end();
    if (!document.is_object() || version == document.end() || !version->is_number_integer() ||
        (version->get<std::int64_t>() != 1 && version->get<std::int64_t>() != 2)) {
        return std::unexpected(corrupted_document("unsupported synced Timeline document"));
    }
    const auto timeline_it = document.find("timeline");
    if (timeline_it == document.end()) return std::unexpected(corrupted_document("synced Timeline document has no Timeline"));
    Json timeline = *timeline_it;
    if (timeline.is_object()) {
        if (auto it = timeline.find("sequences"); it != timeline.end()) project_sync_lut_files::luts_to_paths(*it, root);
    }

    const Json* folders_value = nullptr;
    const Json* items_value = nullptr;
    if (auto bin = document.find("mediaBin"); bin != document.end() && bin->is_object()) {
        if (auto f = bin->find("folders"); f != bin->end()) folders_value = &*f;
        if (auto i = bin->find("items"); i != bin->end()) items_value = &*i;
    }
    if (folders_value == nullptr) return std::unexpected(corrupted_document("synced Media Bin has no folders"));
    auto folders = json::from_value<std::vector<types::MediaFolder>>(*folders_value);
    if (!folders) return std::unexpected(json_failure(folders.error()));
    if (items_value == nullptr || !items_value->is_array()) {
        return std::unexpected(corrupted_document("synced Media Bin has no items"));
    }

    std::vector<types::MediaItem> items;
    std::vector<MediaPlacement> placements;
    items.reserve(items_value->size());
    for (const Json& received : *items_value) {
        if (!received.is_object()) return std::unexpected(corrupted_document("synced Media item is not an object"));
        Json item = received;
        const auto key_it = item.find("mediaKey");
        if (key_it == item.end() || !key_it->is_string() || !is_portable_key(key_it->get_ref<const std::string&>())) {
            return std::unexpected(corrupted_document("synced Media item has no project-relative key"));
        }
        const std::string key = key_it->get<std::string>();
        item.erase("mediaKey");
        const auto id_it = item.find("id");
        if (id_it == item.end()) return std::unexpected(corrupted_document("synced Media item has no id"));
        auto id = json::from_value<utils::Uuid>(*id_it);
        if (!id) return std::unexpected(json_failure(id.error()));

        const auto existing = std::find_if(project.media_items.begin(), project.media_items.end(),
                                           [&](const types::MediaItem& m) { return m.id == *id; });
        std::string file_path;
        if (existing != project.media_items.end() && file_exists(existing->file_path)) {
            file_path = existing->file_path;
            item["file_path"] = existing->file_path;
            item["thumbnail_path"] = existing->thumbnail_path ? Json(*existing->thumbnail_path) : Json(nullptr);
            item["proxy_path"] = existing->proxy_path ? Json(*existing->proxy_path) : Json(nullptr);
        } else {
            file_path = (root / fs::path(key)).string();
            item["file_path"] = file_path;
            item["thumbnail_path"] = nullptr;
            item["proxy_path"] = nullptr;
        }
        // A peer may name any portable key, the project's own records
        // included: only keys a download may write become placements, and
        // an item on any other key stays offline rather than point at them.
        const bool downloadable = collab_media::is_downloadable_key(key);
        const bool kept_local = existing != project.media_items.end() && file_path == existing->file_path;
        const bool offline = !file_exists(file_path) || (!downloadable && !kept_local);
        item["is_offline"] = offline;
        auto decoded = json::from_value<types::MediaItem>(item);
        if (!decoded) return std::unexpected(json_failure(decoded.error()));
        if (offline && downloadable) placements.push_back(MediaPlacement{key, fs::path(file_path), *id});
        items.push_back(std::move(*decoded));
    }

    auto persisted = timeline_persistence(project);
    if (!persisted) return std::unexpected(std::move(persisted.error()));
    std::vector<state::local_project_repository::ProjectPathBinding> bindings;
    for (auto& binding : persisted->path_bindings) {
        if (binding.key != kDeviceMediaFoldersBinding) bindings.push_back(std::move(binding));
    }
    types::ProjectState rebuilt = project;
    if (auto applied = apply_timeline_snapshot(rebuilt, timeline, bindings); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    const auto keeps_active = [&](const utils::Uuid& id) {
        return std::any_of(rebuilt.sequences.begin(), rebuilt.sequences.end(),
                           [&](const types::Sequence& s) { return s.id == id; });
    };
    if (project.active_sequence_id && keeps_active(*project.active_sequence_id)) {
        rebuilt.active_sequence_id = project.active_sequence_id;
    } else if (!rebuilt.sequences.empty()) {
        rebuilt.active_sequence_id = rebuilt.sequences.front().id;
    } else {
        rebuilt.active_sequence_id.reset();
    }
    rebuilt.media_items = std::move(items);
    rebuilt.media_folders = std::move(*folders);
    reconnect_synced_derivatives(rebuilt);
    project = std::move(rebuilt);
    return placements;
}

bool is_empty_document(const Json& document) {
    const Json::json_pointer items_at("/mediaBin/items");
    if (document.contains(items_at) && document.at(items_at).is_array() && !document.at(items_at).empty()) return false;
    const Json::json_pointer sequences_at("/timeline/sequences");
    if (!document.contains(sequences_at) || !document.at(sequences_at).is_array()) return true;
    for (const Json& sequence : document.at(sequences_at)) {
        if (!sequence.is_object()) continue;
        auto tracks = sequence.find("tracks");
        if (tracks == sequence.end() || !tracks->is_array()) continue;
        for (const Json& track : *tracks) {
            if (!track.is_object()) continue;
            auto clips = track.find("clips");
            if (clips != track.end() && clips->is_array() && !clips->empty()) return false;
        }
    }
    return true;
}

std::set<std::string> document_media_keys(const Json& document) {
    std::set<std::string> out;
    const Json::json_pointer items_at("/mediaBin/items");
    if (!document.contains(items_at) || !document.at(items_at).is_array()) return out;
    for (const Json& item : document.at(items_at)) {
        if (!item.is_object()) continue;
        auto key = item.find("mediaKey");
        if (key != item.end() && key->is_string()) out.insert(key->get<std::string>());
    }
    return out;
}

bool local_adds_to_remote(const Json& local, const Json& remote) {
    const Json::json_pointer sequences_at("/timeline/sequences");
    if (local.contains(sequences_at) && local.at(sequences_at).is_array()) {
        Json without_items = Json::object();
        without_items["timeline"] = local.at("timeline");
        if (!is_empty_document(without_items)) return true;
    }
    const std::set<std::string> mine = document_media_keys(local);
    const std::set<std::string> theirs = document_media_keys(remote);
    if (theirs.size() < mine.size()) return true;
    return std::any_of(mine.begin(), mine.end(), [&](const std::string& k) { return !theirs.contains(k); });
}

}  // namespace tavik::commands::project::project_sync_timeline_document

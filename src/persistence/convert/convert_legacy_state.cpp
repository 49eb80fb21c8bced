#include "persistence/convert/convert_legacy_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <memory>

#include <nlohmann/json.hpp>

#include "media/playability.hpp"
#include "types/project_path.hpp"
#include "utils/file_identity.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

using state::local_project_repository::LegacyImportAsset;
using state::local_project_repository::LegacyImportAssetLocation;
using state::local_project_repository::ProjectAssetSnapshot;
using state::local_project_repository::ProjectPathBinding;

constexpr std::string_view kMediaFoldersKey = "device.media_folders";
constexpr std::string_view kScratchDiskKey = "project_settings.scratch_disk_path";
constexpr std::string_view kOcioConfigKey = "project_settings.color.ocio_config_path";
constexpr std::string_view kCaptionPrefix = "caption:";
constexpr std::string_view kCaptionSuffix = ":source_path";

TavikError serialization_error(const json::Error& e) { return TavikError::serialization(e.to_string()); }

bool is_regular_file(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool metadata_readable(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The three ids of "caption:<sequence>:<document>:<file>:source_path".
std::optional<std::array<utils::Uuid, 3>> caption_binding_ids(std::string_view key) {
    if (key.size() < 20 || !key.starts_with(kCaptionPrefix) || !key.ends_with(kCaptionSuffix)) {
        return std::nullopt;
    }
    std::string_view middle = key.substr(kCaptionPrefix.size(),
                                         key.size() - kCaptionPrefix.size() - kCaptionSuffix.size());
    std::array<utils::Uuid, 3> ids;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::size_t colon = middle.find(':');
        const bool last = i + 1 == ids.size();
        if (last != (colon == std::string_view::npos)) return std::nullopt;
        auto id = utils::Uuid::parse(last ? middle : middle.substr(0, colon));
        if (!id) return std::nullopt;
        ids[i] = *id;
        if (!last) middle.remove_prefix(colon + 1);
    }
    return ids;
}

void apply_caption_binding(types::ProjectState& project, const std::array<utils::Uuid, 3>& ids,
                           const std::string& locator) {
    for (auto& sequence : project.sequences) {
        if (sequence.id != ids[0]) continue;
        for (auto& document : sequence.caption_documents) {
            if (document.id != ids[1]) continue;
            for (auto& file : document.files) {
                if (file.id == ids[2]) {
                    file.source_path = locator;
                    return;
                }
            }
        }
    }
}

// "Some(n)" for a non-negative integer, "None" for anything else.
std::string debug_version(const nlohmann::json* version) {
    if (version && version->is_number_unsigned()) {
        return "Some(" + std::to_string(version->get<std::uint64_t>()) + ")";
    }
    if (version && version->is_number_integer() && version->get<std::int64_t>() >= 0) {
        return "Some(" + std::to_string(version->get<std::int64_t>()) + ")";
    }
    return "None";
}

bool is_version_one(const nlohmann::json* version) {
    return version && (version->is_number_unsigned() || version->is_number_integer()) &&
           version->get<std::int64_t>() == 1;
}

const nlohmann::json* state_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

std::string canonical_or_recorded(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

std::optional<std::string> relative_to(const std::string& media_path,
                                       const std::filesystem::path& root) {
    std::string rest;
    if (!types::strip_path_prefix(media_path, root.native(), rest)) return std::nullopt;
    if (!json::detail::valid_utf8(rest)) return std::nullopt;
    return rest;
}

}  // namespace

json::Result<nlohmann::json> asset_metadata(const types::MediaItem& item) {
    auto media_info = json::to_value(item.media_info);
    if (!media_info) return std::unexpected(std::move(media_info.error()));
    auto color = json::to_value(item.color);
    if (!color) return std::unexpected(std::move(color.error()));
    const auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
    };
    nlohmann::json out = nlohmann::json::object();
    out["file_name"] = item.file_name;
    out["clip_name"] = text_or_null(item.clip_name);
    out["media_info"] = std::move(*media_info);
    out["folder_id"] =
        item.folder_id ? nlohmann::json(item.folder_id->to_string()) : nlohmann::json(nullptr);
    out["description"] = text_or_null(item.description);
    out["tags"] = item.tags;
    out["transcript"] = text_or_null(item.transcript);
    out["color"] = std::move(*color);
    return out;
}

Result<std::vector<LegacyImportAsset>> legacy_asset_records(
    const std::vector<types::MediaItem>& items,
    const std::optional<std::filesystem::path>& project_root,
    const std::optional<std::filesystem::path>& canonical_project_root) {
    std::vector<LegacyImportAsset> out;
    out.reserve(items.size());
    for (const types::MediaItem& item : items) {
        const std::string& path = item.file_path;
        if (!json::detail::valid_utf8(path)) {
            return std::unexpected(error_kind::ProjectRepository{
                "media path is not valid Unicode: " + utils::lossy_utf8(path)});
        }

        std::optional<std::string> relative;
        if (project_root) {
            const std::string resolved = canonical_or_recorded(path);
            relative = relative_to(resolved, *project_root);
            if (!relative && canonical_project_root) {
                relative = relative_to(resolved, *canonical_project_root);
            }
        }

        struct ::stat st {};
        const bool readable = ::stat(path.c_str(), &st) == 0;
        std::optional<std::string> key;
        if (auto k = utils::file_identity::file_key(path)) key = std::move(*k);

        auto metadata = asset_metadata(item);
        if (!metadata) {
            return std::unexpected(TavikError::serialization(metadata.error().to_string()));
        }

        LegacyImportAssetLocation location{
            .locator = path,
            .kind = "filesystem",
            .availability = (item.is_offline || !readable) ? "missing" : "available",
            .storage_root = relative ? std::optional<std::string>("project") : std::nullopt,
            .relative_path = std::move(relative),
            .file_key = std::move(key),
        };
        out.push_back({item.id, std::move(*metadata), {std::move(location)}});
    }
    return out;
}

Result<PortableTimeline> portable_timeline(const types::ProjectState& project) {
    PortableTimeline out;
    auto folders = json::to_canonical_json(project.media_folders);
    if (!folders) return std::unexpected(serialization_error(folders.error()));
    out.path_bindings.push_back({std::string(kMediaFoldersKey), std::move(*folders), "media-folder-layout"});

    out.settings = project.project_settings;
    if (auto scratch = std::exchange(out.settings.scratch_disk_path, std::nullopt)) {
        out.path_bindings.push_back({std::string(kScratchDiskKey), std::move(*scratch), "scratch-disk"});
    }
    if (auto ocio = std::exchange(out.settings.color.ocio_config_path, std::nullopt)) {
        out.path_bindings.push_back({std::string(kOcioConfigKey), utils::lossy_utf8(*ocio), "ocio-config"});
    }

    // The sequences are copied only when a caption file names its source
    // on this device: a copy of every clip is the larger part of the work.
    const bool has_caption_sources = std::ranges::any_of(project.sequences, [](const types::Sequence& sequence) {
        return std::ranges::any_of(sequence.caption_documents, [](const auto& document) {
            return std::ranges::any_of(document.files, [](const auto& file) { return file.source_path.has_value(); });
        });
    });
    if (has_caption_sources) {
        out.stripped_sequences = project.sequences;
        for (auto& sequence : *out.stripped_sequences) {
            for (auto& document : sequence.caption_documents) {
                for (auto& file : document.files) {
                    auto source = std::exchange(file.source_path, std::nullopt);
                    if (!source) continue;
                    out.path_bindings.push_back({std::string(kCaptionPrefix) + sequence.id.to_string() + ":" +
                                                     document.id.to_string() + ":" + file.id.to_string() +
                                                     std::string(kCaptionSuffix),
                                                 utils::lossy_utf8(*source), "caption-source"});
                }
            }
        }
    }
    return out;
}

Result<TimelinePersistence> timeline_persistence(const types::ProjectState& project) {
    auto portable = portable_timeline(project);
    if (!portable) return std::unexpected(std::move(portable.error()));
    TimelinePersistence out;
    out.path_bindings = std::move(portable->path_bindings);
    const std::vector<types::Sequence>& sequences = portable->sequences(project);

    auto settings_json = json::to_value(portable->settings);
    if (!settings_json) return std::unexpected(serialization_error(settings_json.error()));
    auto sequences_json = json::to_value(sequences);
    if (!sequences_json) return std::unexpected(serialization_error(sequences_json.error()));
    out.snapshot = nlohmann::json::object();
    out.snapshot["version"] = 1;
    out.snapshot["project_settings"] = std::move(*settings_json);
    out.snapshot["sequences"] = std::move(*sequences_json);
    out.snapshot["active_sequence_id"] = project.active_sequence_id
                                             ? nlohmann::json(project.active_sequence_id->to_string())
                                             : nlohmann::json(nullptr);
    return out;
}

Result<void> apply_timeline_snapshot(types::ProjectState& project, const nlohmann::json& snapshot,
                                     const std::vector<ProjectPathBinding>& path_bindings) {
    const nlohmann::json* version = state_member(snapshot, "version");
    if (!is_version_one(version)) {
        return std::unexpected(error_kind::ProjectCorrupted{"unsupported Timeline snapshot version: " +
                                                            debug_version(version)});
    }
    const nlohmann::json* settings = state_member(snapshot, "project_settings");
    if (!settings) return std::unexpected(error_kind::ProjectCorrupted{"Timeline snapshot has no project_settings"});
    auto read_settings = json::from_value<types::ProjectSettings>(*settings);
    if (!read_settings) return std::unexpected(serialization_error(read_settings.error()));
    project.project_settings = std::move(*read_settings);

    const nlohmann::json* sequences = state_member(snapshot, "sequences");
    if (!sequences) return std::unexpected(error_kind::ProjectCorrupted{"Timeline snapshot has no sequences"});
    auto read_sequences = json::from_value<std::vector<types::Sequence>>(*sequences);
    if (!read_sequences) return std::unexpected(serialization_error(read_sequences.error()));
    project.sequences = std::move(*read_sequences);

    const nlohmann::json* active = state_member(snapshot, "active_sequence_id");
    if (!active || active->is_null()) {
        project.active_sequence_id.reset();
    } else {
        auto id = json::from_value<utils::Uuid>(*active);
        if (!id) return std::unexpected(serialization_error(id.error()));
        project.active_sequence_id = *id;
    }

    return apply_timeline_path_bindings(project, path_bindings);
}

Result<void> apply_timeline_path_bindings(types::ProjectState& project,
                                          const std::vector<ProjectPathBinding>& path_bindings) {
    for (const ProjectPathBinding& binding : path_bindings) {
        if (binding.key == kMediaFoldersKey) {
            const auto invalid = [](const json::Error& e) {
                return std::unexpected(
                    error_kind::ProjectCorrupted{"device-local Media Bin folders are invalid: " + e.to_string()});
            };
            auto tree = json::parse_value(binding.locator);
            if (!tree) return invalid(tree.error());
            auto folders = json::from_value<std::vector<types::MediaFolder>>(*tree);
            if (!folders) return invalid(folders.error());
            project.media_folders = std::move(*folders);
        } else if (binding.key == kScratchDiskKey) {
            project.project_settings.scratch_disk_path = binding.locator;
        } else if (binding.key == kOcioConfigKey) {
            project.project_settings.color.ocio_config_path = binding.locator;
        } else if (auto ids = caption_binding_ids(binding.key)) {
            apply_caption_binding(project, *ids, binding.locator);
        }
    }
    return {};
}

Result<std::vector<LegacyImportAsset>> assets_persistence(const types::ProjectState& project) {
    std::optional<std::filesystem::path> root;
    std::optional<std::filesystem::path> canonical_root;
    if (project.project_info.file_path) {
        if (auto entry = types::WorkspaceEntryPath::parse(std::string_view(*project.project_info.file_path))) {
            root = entry->root_path();
            canonical_root = canonical_or_recorded(root->native());
        }
    }
    return legacy_asset_records(project.media_items, root, canonical_root);
}

std::string resolve_location_path(const LegacyImportAssetLocation& location, const std::filesystem::path& root) {
    if (location.storage_root == "project" && location.relative_path) {
        const std::string candidate = (root / *location.relative_path).native();
        if (is_regular_file(candidate) && json::detail::valid_utf8(candidate)) return candidate;
    }
    return location.locator;
}

SameProjectCopies::SameProjectCopies(std::filesystem::path root, const HydrationPeers& peers)
    : root_(std::move(root)), peers_(peers) {
    if (peers_.read_project_id) project_id_ = peers_.read_project_id(root_);
}

bool SameProjectCopies::is_copy(const std::filesystem::path& folder) {
    auto [it, fresh] = copies_.try_emplace(folder, false);
    if (fresh) it->second = peers_.read_project_id(folder) == project_id_;
    return it->second;
}

std::optional<std::filesystem::path> SameProjectCopies::own_file(const std::filesystem::path& media_path) {
    if (!project_id_) return std::nullopt;
    std::string rest;
    if (types::strip_path_prefix(media_path.native(), root_.native(), rest)) return std::nullopt;
    for (std::filesystem::path folder = media_path.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if (is_copy(folder)) {
            if (!types::strip_path_prefix(media_path.native(), folder.native(), rest) || rest.empty()) {
                return std::nullopt;
            }
            std::filesystem::path own = root_ / rest;
            if (is_regular_file(own.native())) return own;
            return std::nullopt;
        }
        if (folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

Result<std::vector<types::MediaItem>> hydrate_assets(std::vector<ProjectAssetSnapshot> snapshots,
                                                     const std::filesystem::path& root,
                                                     const HydrationPeers& peers) {
    SameProjectCopies copies(root, peers);
    std::vector<types::MediaItem> out;
    out.reserve(snapshots.size());
    for (ProjectAssetSnapshot& snapshot : snapshots) {
        const std::string id = snapshot.asset_id.to_string();
        const auto location = std::find_if(snapshot.locations.begin(), snapshot.locations.end(),
                                           [](const LegacyImportAssetLocation& l) { return l.kind == "filesystem"; });
        if (location == snapshot.locations.end()) {
            return std::unexpected(error_kind::ProjectRepository{"asset " + id + " has no filesystem location"});
        }
        if (!snapshot.metadata.is_object()) {
            return std::unexpected(error_kind::ProjectCorrupted{"asset " + id + " metadata is not an object"});
        }
        nlohmann::json object = std::move(snapshot.metadata);
        object["id"] = id;

        std::string path = resolve_location_path(*location, root);
        const bool offline = !metadata_readable(path);
        if (!offline) {
            if (auto own = copies.own_file(path); own && json::detail::valid_utf8(own->native())) {
                path = own->native();
            }
        }
        nlohmann::json thumbnail(nullptr);
        if (peers.thumbnail_path) {
            const std::filesystem::path cached = peers.thumbnail_path(root, path);
            if (metadata_readable(cached.native())) thumbnail = cached.native();
        }
        object["file_path"] = path;
        object["thumbnail_path"] = std::move(thumbnail);
        object["proxy_path"] = nullptr;
        object["is_offline"] = offline;
        if (!object.contains("clip_name")) {
            auto name = object.find("file_name");
            object["clip_name"] = name != object.end() ? *name : nlohmann::json(nullptr);
        }
        auto item = json::from_value<types::MediaItem>(object);
        if (!item) return std::unexpected(serialization_error(item.error()));
        item->playability = media::classify_playability(item->file_path, item->media_info);
        out.push_back(std::move(*item));
    }
    return out;
}

runtime::Task<Result<std::vector<types::MediaItem>>> hydrate_assets_off_runtime(
    std::vector<ProjectAssetSnapshot> snapshots, std::filesystem::path root, HydrationPeers peers) {
    auto work = [snapshots = std::move(snapshots), root = std::move(root), peers = std::move(peers)]() mutable {
        return hydrate_assets(std::move(snapshots), root, peers);
    };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(
            error_kind::ProjectRepository{std::string("asset hydration task failed: ") + e.what()});
    }
}

}  // namespace tavik::commands::project

#include "commands/project/convert_legacy_state.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "types/project_path.hpp"
#include "utils/file_identity.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

using state::local_project_repository::LegacyImportAsset;
using state::local_project_repository::LegacyImportAssetLocation;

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

}  // namespace tavik::commands::project

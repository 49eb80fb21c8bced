#include "persistence/convert/convert_legacy_reader.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/project_from_ast.hpp"
#include "bridge/sidecar/app_meta.hpp"
#include "bridge/sidecar/read.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/project_support.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyReaderLogTarget = "tavik_app_lib::commands::project::convert_legacy_reader";

TavikError parse_failure(const std::string& detail) {
    return error_kind::ProjectCorrupted{"Failed to parse legacy project: " + detail};
}

// Whether each element of `media_items` was written with a `clip_name` key,
// by position; empty when the member is missing or not an array.
std::vector<bool> clip_name_keys(const nlohmann::json& tree) {
    std::vector<bool> keys;
    if (!tree.is_object()) return keys;
    auto items = tree.find("media_items");
    if (items == tree.end() || !items->is_array()) return keys;
    keys.reserve(items->size());
    for (const nlohmann::json& item : *items) keys.push_back(item.is_object() && item.contains("clip_name"));
    return keys;
}

std::string extension_text(const fs::path& path) {
    const std::string extension = path.extension().native();
    return extension.empty() ? std::string() : extension.substr(1);
}

}  // namespace

std::optional<bridge::sidecar::AppMeta> read_sidecar_if_present(const fs::path& path) {
    const fs::path sidecar = legacy_sidecar_path(path);
    auto bytes = read_legacy_bytes_capped(sidecar);
    if (!bytes || !json::detail::valid_utf8(*bytes)) return std::nullopt;
    auto meta = bridge::sidecar::read_app_meta_text(*bytes);
    if (!meta) {
        log::warn(kLegacyReaderLogTarget,
                  "Sidecar .tavik.meta parse failed during convert; UI fields default: " + meta.error().to_string(),
                  {{"path", display(sidecar)}});
        return std::nullopt;
    }
    return std::move(*meta);
}

Result<types::ProjectState> parse_tavik_text(const fs::path& path, std::string_view text) {
    auto document = taviklang::parser::parse(text);
    if (!document) {
        return std::unexpected(error_kind::ProjectCorrupted{"Failed to parse .tavik: " + document.error().to_string()});
    }
    auto project = bridge::ast_to_project_unconformed(*document);
    if (!project) {
        return std::unexpected(error_kind::ProjectCorrupted{"Bridge conversion error: " + project.error().display()});
    }
    const std::optional<bridge::sidecar::AppMeta> sidecar = read_sidecar_if_present(path);
    bridge::finish_ast_import(*project, sidecar ? &*sidecar : nullptr);
    return std::move(*project);
}

Result<types::ProjectState> parse_tavikproj_json(std::string_view text) {
    auto tree = json::parse_value(text);
    if (!tree) return std::unexpected(parse_failure(tree.error().to_string()));
    const std::vector<bool> had_clip_name = clip_name_keys(*tree);
    auto project = json::from_value<types::ProjectState>(*tree);
    if (!project) return std::unexpected(parse_failure(project.error().to_string()));
    bridge::migrate_absorbed_color_effects(*project);
    // Older documents had no clip names; their items showed the file name.
    for (std::size_t i = 0; i < project->media_items.size(); ++i) {
        types::MediaItem& item = project->media_items[i];
        if (i >= had_clip_name.size() || !had_clip_name[i]) item.clip_name = item.file_name;
    }
    return std::move(*project);
}

runtime::Task<Result<types::ProjectState>> load_legacy_project(fs::path path) {
    auto read = [path] { return read_legacy_bytes_capped(path); };
    auto bytes = co_await runtime::spawn_blocking(std::move(read));
    if (!bytes) co_return std::unexpected(TavikError::io("read legacy " + display(path) + ": " + bytes.error()));
    if (!json::detail::valid_utf8(*bytes)) {
        co_return std::unexpected(
            TavikError::io("read legacy " + display(path) + ": stream did not contain valid UTF-8"));
    }
    const std::string extension = extension_text(path);
    if (extension == "tavik") {
        auto parse = [&path, &bytes] { return parse_tavik_text(path, *bytes); };
        co_return co_await runtime::spawn_blocking(std::move(parse));
    }
    if (extension == "tavikproj") co_return parse_tavikproj_json(*bytes);
    co_return std::unexpected(TavikError::io("Unsupported legacy format (expected .tavik or .tavikproj)"));
}

}  // namespace tavik::commands::project

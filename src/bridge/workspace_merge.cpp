#include "bridge/workspace_merge.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "bridge/caption_store.hpp"
#include "bridge/file_text.hpp"
#include "bridge/project_from_ast.hpp"
#include "bridge/sidecar/app_meta.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/sidecar_sequence_id.hpp"
#include "media/playability.hpp"
#include "persistence/folder_dirs.hpp"
#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "proxy/status.hpp"
#include "html_composition/composition_info.hpp"
#include "state/editor/caption_anchor.hpp"
#include "taviklang/loader/loader.hpp"
#include "types/project_path.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::bridge {

namespace fs = std::filesystem;

namespace {

bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// The media index writes paths relative to its own folder. A file that is
// gone cannot be resolved through links, so its path is only tidied.
void resolve_media_paths(types::ProjectState& project, const fs::path& media_dir) {
    for (types::MediaItem& item : project.media_items) {
        // An empty path names no file; joining it would name the folder.
        if (item.file_path.empty() || fs::path(item.file_path).is_absolute()) continue;
        const fs::path joined = media_dir / item.file_path;
        std::error_code ec;
        fs::path resolved = fs::canonical(joined, ec);
        if (ec) resolved = joined.lexically_normal();
        item.file_path = resolved.string();
        item.is_offline = !metadata_readable(resolved);
        if (html_composition::restore_composition_info(item)) {
            item.playability = commands::media::classify_playability(item.file_path, item.media_info);
        }
    }
}

// meta.json, else the older name, else none.
BridgeResult<std::optional<sidecar::AppMeta>> read_sidecar(const fs::path& tavik_dir) {
    fs::path path = tavik_dir / "meta.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        path = tavik_dir / "project.tavik.meta";
        if (!fs::exists(path, ec)) return std::optional<sidecar::AppMeta>();
    }
    auto text = read_file_text(path);
    if (!text) return std::unexpected(BridgeError::io("read sidecar " + path.string() + ": " + text.error()));
    auto meta = sidecar::read_app_meta_text(*text);
    if (!meta) return std::unexpected(BridgeError::parse("sidecar " + path.string() + ": " + meta.error().to_string()));
    return std::optional<sidecar::AppMeta>(std::move(*meta));
}

// The folder's own name, trailing separators ignored; none when it has no
// name or the name is not UTF-8.
std::optional<std::string> folder_name(const fs::path& root) {
    std::string text = root.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string name = fs::path(text).filename().native();
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    if (utils::lossy_utf8(name) != name) return std::nullopt;
    return name;
}

}  // namespace

BridgeResult<types::ProjectState> workspace_to_project(const fs::path& root) {
    return workspace_to_project_from_tavik_dir(root / ".tavik", root);
}

BridgeResult<types::ProjectState> workspace_to_project_from_tavik_dir(const fs::path& tavik_dir, const fs::path& root) {
    const fs::path entry = tavik_dir / "project.tavik";
    if (!metadata_readable(entry)) {
        return std::unexpected(BridgeError::io("Not a Tavik workspace: " + entry.string() + " not found"));
    }

    // The loader refuses includes that leave the entry file's folder, so a
    // workspace cannot pull in files from elsewhere on the disk.
    auto file = taviklang::loader::load_file(entry, {kWorkspaceMaxFiles, kWorkspaceMaxIncludeDepth});
    if (!file) return std::unexpected(BridgeError::parse("taviklang load_file: " + file.error().to_string()));

    auto converted = ast_to_project_unconformed(*file);
    if (!converted) return std::unexpected(std::move(converted.error()));
    types::ProjectState project = std::move(*converted);

    resolve_media_paths(project, tavik_dir / "media");

    auto sidecar = read_sidecar(tavik_dir);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));

    if (*sidecar) sidecar_sequence_id::restore_promoted_sequence_id(project, (*sidecar)->sequence_ids);

    if (auto loaded = load_caption_documents(project, tavik_dir); !loaded) {
        return std::unexpected(std::move(loaded.error()));
    }

    finish_ast_import(project, *sidecar ? &**sidecar : nullptr);

    commands::project::place_items_by_directory(root, project.media_folders, project.media_items);

    if (!*sidecar) ensure_active_caption_defaults(project);

    // A sidecar that names the project with blanks only leaves the text's
    // placeholder name in place; the folder's name serves better then.
    const bool sidecar_name_blank = *sidecar && (*sidecar)->name &&
                                    utils::trim_unicode_space(*(*sidecar)->name).empty();
    if (sidecar_name_blank || utils::trim_unicode_space(project.project_info.name).empty()) {
        if (auto name = folder_name(root)) project.project_info.name = std::move(*name);
    }
    project.project_info.file_path = types::WorkspaceEntryPath::from_root(root.native()).entry_path();

    commands::proxy::reconnect_cached_proxies(project, tavik_dir / "cache" / "proxies-v1");
    commands::project::reconnect_synced_derivatives(project);

    for (types::Sequence& sequence : project.sequences) state::editor::caption_anchor::sync_linked_caption_cues(sequence);
    return project;
}

}  // namespace tavik::bridge

#include "persistence/open/new_open_load.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "state/auto_save/restore_transaction.hpp"
#include "persistence/canvas_materialization.hpp"
#include "persistence/entry_excerpt.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "commands/project/workspace_detect.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLoadLogTarget = "tavik_app_lib::commands::project::new_open_load";
constexpr std::string_view kUntitled = "Untitled Project";
// meta.json holds captions and per-clip state and may grow large, but it is
// outside text: a file beyond this is not read whole.
constexpr std::uintmax_t kMetaMaxBytes = std::uintmax_t{256} << 20;

// The whole file, or the reason it could not be read.
std::expected<std::string, std::string> read_meta_text(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (size > kMetaMaxBytes) return std::unexpected(fmt::format("file is larger than {} bytes", kMetaMaxBytes));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(os_error_text(errno));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(os_error_text(EIO));
    return text;
}

// The folder's last component as the name of its first project; a path
// ending in a separator names its folder by the component before it.
std::string project_name_for(const fs::path& folder) {
    fs::path path = folder.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::string(kUntitled);
    std::string text = display(name);
    return text.empty() ? std::string(kUntitled) : text;
}

}  // namespace

bool detect_server_link(const fs::path& root) {
    auto text = read_meta_text(meta_path(root));
    if (!text) return false;
    auto meta = bridge::sidecar::read_app_meta_text(*text);
    if (!meta) {
        log::warn(kLoadLogTarget, "meta.json parse failed while detecting server link",
                  {{"root", display(root)}, {"error", meta.error().to_string()}});
        return false;
    }
    return meta->server.has_value();
}

Result<OpenedProject> load_multifile_workspace(const fs::path& root) {
    const fs::path tavik_dir = root / ".tavik";
    auto mode = detect_workspace_storage_mode(tavik_dir / "project.tavik");
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto project = bridge::workspace_to_project_from_tavik_dir(tavik_dir, root);
    if (!project) {
        return std::unexpected(TavikError(error_kind::ProjectCorrupted{
            fmt::format("Failed to load workspace: {}", error_excerpt(project.error().display()))}));
    }
    if (auto overlaid = media_bin_index::overlay_media_items(root, project->media_items); !overlaid) {
        return std::unexpected(std::move(overlaid.error()));
    }
    OpenedProject opened;
    opened.project = std::move(*project);
    opened.project_path = display(root);
    opened.workspace_root = root;
    opened.server_linked = detect_server_link(root);
    opened.storage_mode = *mode;
    return opened;
}

runtime::Task<Result<OpenedProject>> load_by_kind(fs::path folder) {
    std::error_code probe;
    if (!fs::is_directory(folder, probe)) {
        co_return std::unexpected(
            TavikError::io(fmt::format("Open a project folder, not a file: {}", display(folder))));
    }
    if (auto refused = co_await canvas_materialization::refuse_unhealed_canvas_open(folder); !refused) {
        co_return std::unexpected(std::move(refused.error()));
    }
    auto kind = co_await classify_folder(folder);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    if (kind->kind == "empty") {
        std::string name = project_name_for(folder);
        if (auto made = co_await initialize_workspace(folder, std::move(name)); !made) {
            co_return std::unexpected(std::move(made.error()));
        }
    }
    // Named before the await: GCC 12 destroys a temporary of an awaited
    // expression twice.
    auto load = [folder = std::move(folder)]() -> Result<OpenedProject> {
        // Settled again right before the read: another process may have
        // begun a restore since the folder was classified.
        if (auto settled = auto_save::recover_interrupted_restore(folder); !settled) {
            return std::unexpected(std::move(settled.error()));
        }
        return load_multifile_workspace(folder);
    };
    co_return co_await runtime::spawn_blocking(std::move(load));
}

}  // namespace tavik::commands::project

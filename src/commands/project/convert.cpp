#include "commands/project/convert.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "bridge/sidecar/app_meta.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "persistence/auto_save/session_lock_release.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_reader.hpp"
#include "persistence/dirs.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/open/new_open_companions.hpp"
#include "persistence/open/new_open_install.hpp"
#include "persistence/open/new_open_load.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "commands/project/scan.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/log_span.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using bridge::sidecar::ServerLink;

constexpr std::string_view kConvertLogTarget = "tavik_app_lib::commands::project::convert";

// The server link of a `.tavik` file's sidecar. Any problem with the sidecar
// just means no link: the reader reports a broken sidecar once, later.
std::optional<ServerLink> sidecar_server_link(const fs::path& legacy_file) {
    auto bytes = read_legacy_bytes_capped(legacy_sidecar_path(legacy_file));
    if (!bytes || !json::detail::valid_utf8(*bytes)) return std::nullopt;
    auto meta = bridge::sidecar::read_app_meta_text(*bytes);
    if (!meta) return std::nullopt;
    return std::move(meta->server);
}

// The checks made before anything is locked or read. Answers the folder
// the workspace goes into, canonical so that the lock and every write name
// the one folder however the page spelled the path.
Result<fs::path> legacy_file_root(const fs::path& path) {
    auto exists = path_exists(path);
    if (!exists || !*exists) return std::unexpected(TavikError::io("Legacy project file not found: " + display(path)));
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected(TavikError::io("Not a file: " + display(path)));
    }
    const std::string extension = path.extension().native();
    const std::string_view bare = extension.empty() ? std::string_view() : std::string_view(extension).substr(1);
    if (!json::detail::valid_utf8(bare) || (bare != "tavik" && bare != "tavikproj")) {
        return std::unexpected(
            TavikError::io("Unsupported legacy format (expected .tavik or .tavikproj): " + display(path)));
    }
    const fs::path parent = path.parent_path();
    std::error_code ec;
    fs::path root = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
    if (ec) {
        return std::unexpected(TavikError::io("Legacy file has no parent directory: " + display(path)));
    }
    return root;
}

runtime::Task<Result<types::ProjectState>> read_back(fs::path root) {
    auto read = [root]() -> Result<types::ProjectState> {
        auto project = bridge::workspace_to_project_from_tavik_dir(root / ".tavik", root);
        if (!project) {
            return std::unexpected(
                error_kind::ProjectCorrupted{"Converted workspace failed validation: " + project.error().display()});
        }
        if (auto overlaid = media_bin_index::overlay_media_items(root, project->media_items); !overlaid) {
            return std::unexpected(std::move(overlaid.error()));
        }
        return std::move(*project);
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

}  // namespace

Result<void> scaffold_ancillary_files(const fs::path& sidecar) {
    for (const std::string_view name : std::array<std::string_view, 2>{"autosave", "cache"}) {
        const fs::path folder = sidecar / name;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(TavikError::io("create " + display(folder) + ": " + os_error_text(ec.value())));
    }
    return write_ancillary_files(sidecar);
}

runtime::Task<Result<void>> install_converted_workspace(platform::AppHandle* app, state::app::AppState& state,
                                                        fs::path root, types::project_model::ProjectId project_id) {
    auto project = co_await read_back(root);
    if (!project) co_return std::unexpected(std::move(project.error()));

    // From here on the window shows the new folder as an open shows it: the
    // old project's lock, id, history store, journal and watchers all go.
    auto lifecycle = co_await state.project.lifecycle->lock();
    co_await auto_save::clear_session_lock_for_current_project(state);
    co_await install_opened_project(state, *project, project_id, state::app::ProjectStorageMode::SplitWorkspace, root,
                                    false);
    const CompanionTarget target{root, display(root), project->project_info.name, detect_server_link(root)};
    co_await start_open_companions(app, state, target);
    co_return Result<void>{};
}

runtime::Task<Result<std::string>> convert_to_multifile_materialization(state::app::AppState& state,
                                                                        std::string tavik_file_path, bool install,
                                                                        platform::AppHandle* app) {
    const fs::path path(tavik_file_path);
    auto checked = legacy_file_root(path);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    const fs::path root = std::move(*checked);
    const fs::path legacy_file = root / path.filename();

    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    if (auto empty = co_await require_empty_workspace_target_locked(root, *lock); !empty) {
        co_return std::unexpected(std::move(empty.error()));
    }

    std::optional<ServerLink> server;
    if (legacy_file.extension() == ".tavik") {
        auto read_link = [legacy_file] { return sidecar_server_link(legacy_file); };
        server = co_await runtime::spawn_blocking(std::move(read_link));
    }
    auto project = co_await load_legacy_project(legacy_file);
    if (!project) co_return std::unexpected(std::move(project.error()));

    auto rendered = render_workspace(*project, root);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    const std::string project_id = new_project_id();
    auto parsed_id = types::project_model::ProjectId::parse(project_id);
    if (!parsed_id) co_return std::unexpected(TavikError::internal("drawn project id is invalid: " + parsed_id.error()));
    auto meta = render_meta_json(*project, server, project->project_info.name, project_id);
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    auto written = co_await write_workspace_atomic_locked(std::move(*meta), *rendered, state, *lock);
    if (!written) co_return std::unexpected(std::move(written.error()));

    auto finish = [&root, &project]() -> Result<void> {
        if (auto scaffolded = scaffold_ancillary_files(root / ".tavik"); !scaffolded) return scaffolded;
        auto seeded = scan::scan_root_with_media_items(root, project->media_items);
        if (!seeded) return std::unexpected(std::move(seeded.error()));
        return {};
    };
    if (auto finished = co_await runtime::spawn_blocking(std::move(finish)); !finished) {
        co_return std::unexpected(std::move(finished.error()));
    }

    if (install) {
        // The workspace is complete; the install opens its history store and
        // writes its session lock, each under this folder lock of its own.
        { const WorkspaceLifecycleLock released = std::move(*lock); }
        if (auto installed = co_await install_converted_workspace(app, state, root, *parsed_id); !installed) {
            co_return std::unexpected(std::move(installed.error()));
        }
    }
    co_return display(root);
}

runtime::Task<Result<std::string>> convert_to_multifile(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string tavik_file_path) {
    const log::Span span(log::Level::info, std::string(kConvertLogTarget), "convert_to_multifile",
                         {{"tavik_file_path", tavik_file_path}});
    co_return co_await convert_to_multifile_materialization(session->state(), std::move(tavik_file_path), true, app);
}

Result<void> register_convert_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "convert_to_multifile", &convert_to_multifile, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("tavikFilePath"));
}

}  // namespace tavik::commands::project

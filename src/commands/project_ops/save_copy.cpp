#include "commands/project_ops/save_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/project_to_ast.hpp"
#include "persistence/canvas_materialization.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/imported_media_paths.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/project_id.hpp"
#include "state/save_audit.hpp"
#include "persistence/workspace/workspace_copies.hpp"
#include "persistence/workspace/workspace_media_promotion.hpp"
#include "persistence/workspace/workspace_media_relocation.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_ops {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project_ops::save_copy";

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

std::string outcome_text(const Result<void>& outcome) {
    return outcome ? std::string("copy-written") : "rejected error=" + outcome.error().to_string();
}

void log_copy_dispatch(platform::AppHandle* app, const std::string& requested,
                       const std::optional<std::string>& session, const Result<void>& outcome) {
    const std::string pid = std::to_string(static_cast<std::uint32_t>(::getpid()));
    const std::string result = outcome_text(outcome);
    if (outcome) {
        log::info(kLogTarget, "save_project_copy: dispatched",
                  {{"pid", pid}, {"requested", requested}, {"result", result}});
    } else {
        log::warn(kLogTarget, "save_project_copy: refused",
                  {{"pid", pid},
                   {"requested", requested},
                   {"session", project::save_audit::optional_path_text(session)},
                   {"result", result}});
    }
    project::save_audit::record(app, fmt::format("{} pid={} command=save_project_copy requested={} session={} {}",
                                                 project::save_audit::stamp(std::chrono::system_clock::now()), pid, requested,
                                                 project::save_audit::optional_path_text(session), result));
}

// The last component's text after its last dot; none for a name whose only
// dot leads it, or for bytes that are not UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string ext = path.extension().native();
    if (ext.size() < 2) return std::nullopt;
    std::string text = ext.substr(1);
    if (utils::lossy_utf8(text) != text) return std::nullopt;
    return text;
}

// Writes `bytes` to `path` plainly, flushed to disk; the error's text.
std::expected<void, std::string> write_flushed(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(std::system_category().message(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int failure = errno;
            ::close(fd);
            return std::unexpected(std::system_category().message(failure));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int failure = errno;
        ::close(fd);
        return std::unexpected(std::system_category().message(failure));
    }
    ::close(fd);
    return {};
}

runtime::Task<Result<void>> save_copy_legacy(state::app::AppState& state, fs::path target, std::string extension) {
    std::string content;
    {
        auto project = co_await state.project.project.read();
        if (extension == "tavik") {
            auto tree = bridge::project_to_ast_for_legacy_save(*project);
            if (!tree) co_return std::unexpected(tree.error().to_tavik_error());
            content = taviklang::printer::print(*tree);
        } else {
            auto text = json::to_pretty_text(*project);
            if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
            content = std::move(*text);
        }
    }
    auto write = [target = std::move(target), content = std::move(content)]() -> Result<void> {
        std::error_code ec;
        if (target.has_parent_path()) {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return std::unexpected(TavikError::io(ec.message()));
        }
        fs::path temporary = target;
        temporary += ".tmp";
        if (auto written = write_flushed(temporary, content); !written) {
            return std::unexpected(TavikError::io(std::move(written.error())));
        }
        fs::rename(temporary, target, ec);
        if (ec) return std::unexpected(TavikError::io(ec.message()));
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(write));
}

// The rendered files and meta.json under `staging`, at their places
// relative to the target's `.tavik`.
Result<void> stage_workspace_files(const project::RenderedWorkspace& rendered, const fs::path& staging,
                                   std::string_view meta_json) {
    for (const project::FileWrite& file : rendered.files) {
        const fs::path relative = file.path.lexically_relative(rendered.sidecar_dir);
        if (relative.empty() || *relative.begin() == "..") {
            return std::unexpected(TavikError::io(fmt::format("path prefix mismatch: {}", path_text(file.path))));
        }
        const fs::path destination = staging / relative;
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) {
            return std::unexpected(
                TavikError::io(fmt::format("create {}: {}", path_text(destination.parent_path()), ec.message())));
        }
        if (auto written = write_flushed(destination, file.contents); !written) {
            return std::unexpected(
                TavikError::io(fmt::format("write {}: {}", path_text(destination), written.error())));
        }
    }
    if (auto written = write_flushed(staging / "meta.json", meta_json); !written) {
        return std::unexpected(TavikError::io(fmt::format("write meta.json: {}", written.error())));
    }
    return {};
}

runtime::Task<Result<void>> save_copy_multifile(state::app::AppState& state, fs::path target) {
    {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) {
            co_return std::unexpected(
                TavikError::io(fmt::format("create target {}: {}", path_text(target), ec.message())));
        }
    }
    types::ProjectState clone;
    {
        auto project = co_await state.project.project.read();
        clone = *project;
    }
    project::MediaPathSet imported = co_await project::imported_media_paths(clone.project_info.file_path);
    (void)co_await project::promote_cached_workspace_media_refs_with_paths(state, clone, imported);
    const std::optional<fs::path> source = project::workspace_root_for_project(clone);

    std::vector<fs::path> roots{target};
    if (source) roots.push_back(*source);
    auto locks = project::acquire_workspace_lifecycle_locks(roots);
    if (!locks) co_return std::unexpected(std::move(locks.error()));
    auto target_lock = project::lifecycle_lock_for(*locks, target);
    if (!target_lock) co_return std::unexpected(std::move(target_lock.error()));
    if (auto empty = co_await project::require_empty_workspace_target_locked(target, target_lock->get()); !empty) {
        co_return std::unexpected(std::move(empty.error()));
    }

    const fs::path staging = target / (std::string(COPY_STAGING_PREFIX) + utils::Uuid::v4().to_string());
    {
        std::error_code ec;
        fs::create_directory(staging, ec);
        if (ec) co_return std::unexpected(TavikError::io(fmt::format("create staging: {}", ec.message())));
    }
    // From here a failure leaves the staging folder, private to this attempt.
    if (auto relocated = co_await project::relocate_media_for_workspace_target(target, clone); !relocated) {
        co_return std::unexpected(std::move(relocated.error()));
    }
    auto rendered = project::render_workspace(clone, target);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    const std::string project_id = project::new_project_id();
    auto meta = project::render_meta_json(clone, std::nullopt, clone.project_info.name, project_id);
    if (!meta) co_return std::unexpected(std::move(meta.error()));

    auto stage = [&rendered, &staging, &meta, &source]() -> Result<void> {
        if (auto staged = stage_workspace_files(*rendered, staging, *meta); !staged) return staged;
        if (source) return project::media_bin_index::copy_into_tavik_dir(*source, staging);
        return {};
    };
    if (auto staged = co_await runtime::spawn_blocking(stage); !staged) {
        co_return std::unexpected(std::move(staged.error()));
    }

    if (auto installed = rename_dir_noreplace(staging, target / ".tavik"); !installed) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        co_return std::unexpected(std::move(installed.error()));
    }
    if (source) {
        if (auto records = co_await project::copy_import_records_for_workspace(*source, target); !records) {
            co_return std::unexpected(std::move(records.error()));
        }
    }
    co_return Result<void>{};
}

runtime::Task<Result<void>> save_project_copy_inner(state::app::AppState& state, std::string path) {
    if (types::WorkspaceEntryPath::parse(std::string_view(path))) {
        co_return std::unexpected(TavikError::edit_rejected(
            fmt::format("Save a Copy must target a project folder, not a workspace entry file: {}", path)));
    }
    const fs::path target(path);
    const std::optional<std::string> extension = extension_of(target);
    if (extension == "tavik" || extension == "tavikproj") {
        co_return co_await save_copy_legacy(state, target, *extension);
    }
    co_return co_await save_copy_multifile(state, target);
}

}  // namespace

Result<void> rename_dir_noreplace(const fs::path& from, const fs::path& to) {
    if (from.native().find('\0') != std::string::npos) {
        return std::unexpected(TavikError::io("Save a Copy staging path contains a NUL byte"));
    }
    if (to.native().find('\0') != std::string::npos) {
        return std::unexpected(TavikError::io("Save a Copy destination contains a NUL byte"));
    }
    auto renamed = utils::rename_noreplace(from, to);
    if (renamed) return {};
    // Without the exclusive flag the copy is refused rather than installed by
    // a look and a plain rename, which could replace a racing project.
    if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty) {
        const std::string shown = utils::lossy_utf8(to.native()) == to.native() ? to.native() : "<invalid path>";
        return std::unexpected(TavikError::edit_rejected(fmt::format(
            "The Save a Copy destination {} was claimed by another project. Nothing was overwritten.", shown)));
    }
    return std::unexpected(
        TavikError::io(fmt::format("atomically install Save a Copy workspace: {}",
                                   os_error_text(renamed.error().value()))));
}

runtime::Task<Result<void>> save_copy_dispatch(platform::AppHandle* app, state::app::AppState& state,
                                               std::string path) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    std::optional<std::string> session;
    {
        auto project = co_await state.project.project.read();
        session = project->project_info.file_path;
    }
    Result<void> outcome = co_await save_project_copy_inner(state, path);
    log_copy_dispatch(app, path, session, outcome);
    co_return outcome;
}

runtime::Task<Result<void>> save_project_copy(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                              std::string path) {
    state::app::AppState& state = session->state();
    if (app != nullptr) {
        auto healed = co_await project::canvas_materialization::heal_pending_canvas_for_active_project(*app, state);
        if (!healed) co_return std::unexpected(std::move(healed.error()));
    }
    co_return co_await save_copy_dispatch(app, state, std::move(path));
}

Result<void> register_save_copy_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "save_project_copy", &save_project_copy, ipc::arg::app("appHandle"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("path"));
}

}  // namespace tavik::commands::project_ops

// The guarded write of one file under `.tavik/`: checks, the confined
// write, the layout re-check and the reload, with the file put back when
// the project refuses what was written.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/file_edit.hpp"
#include "agent/tools/sandbox.hpp"
#include "agent/tools/tavik_timecodes.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/dirs.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "utils/beneath.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::file_edit {

namespace {

namespace fs = std::filesystem;

TavikError guarded_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

TavikError io_error(const std::string& what, int error) { return TavikError::io(what + ": " + os_error_text(error)); }

// The present bytes of `relative` below the `.tavik` folder, or none when
// there is no file.
Result<std::optional<std::string>> present_bytes(const fs::path& tavik_dir, const fs::path& relative,
                                                 std::string_view rel) {
    auto folder = utils::beneath::open_base(tavik_dir);
    if (!folder) return std::unexpected(io_error("open " + tavik_dir.string(), folder.error()));
    auto current = utils::beneath::read_file(folder->get(), relative, sandbox::kMaxFileBytes * 64);
    if (current) return std::optional<std::string>(std::move(*current));
    if (current.error() == ENOENT) return std::optional<std::string>();
    if (sandbox::is_escape_errno(current.error())) return std::unexpected(sandbox::escapes(rel));
    return std::unexpected(io_error("write_tavik_file read " + (tavik_dir / relative).string(), current.error()));
}

// The parent folders made, then the file replaced, both from the folder's
// descriptor so a link swapped in cannot lead the write out.
Result<void> write_confined(const fs::path& tavik_dir, const fs::path& relative, std::string_view rel,
                            std::string_view bytes) {
    auto folder = utils::beneath::open_base(tavik_dir);
    if (!folder) return std::unexpected(io_error("open " + tavik_dir.string(), folder.error()));
    if (relative.has_parent_path()) {
        auto parent = utils::beneath::open_folder(folder->get(), relative.parent_path(), true);
        if (!parent) {
            if (sandbox::is_escape_errno(parent.error())) return std::unexpected(sandbox::escapes(rel));
            return std::unexpected(TavikError::io("write_tavik_file mkdir " + (tavik_dir / relative.parent_path()).string() +
                                                  ": " + os_error_text(parent.error())));
        }
    }
    auto replaced = utils::beneath::replace_file(folder->get(), relative, bytes, true);
    if (!replaced) {
        if (sandbox::is_escape_errno(replaced.error())) return std::unexpected(sandbox::escapes(rel));
        return std::unexpected(io_error("agent write: " + (tavik_dir / relative).string(), replaced.error()));
    }
    return {};
}

Result<void> remove_confined(const fs::path& tavik_dir, const fs::path& relative) {
    auto folder = utils::beneath::open_base(tavik_dir);
    if (!folder) return std::unexpected(io_error("open " + tavik_dir.string(), folder.error()));
    utils::UniqueFd parent_fd;
    int parent = folder->get();
    if (relative.has_parent_path()) {
        auto opened = utils::beneath::open_folder(folder->get(), relative.parent_path(), false);
        if (!opened) return std::unexpected(io_error("open " + relative.parent_path().string(), opened.error()));
        parent_fd = std::move(*opened);
        parent = parent_fd.get();
    }
    if (::unlinkat(parent, relative.filename().c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(io_error("remove " + (tavik_dir / relative).string(), errno));
    }
    return {};
}

runtime::Task<std::optional<state::app::ProjectStorageMode>> storage_mode_of(state::app::AppState& state) {
    auto held = co_await state.project.storage_mode.read();
    std::optional<state::app::ProjectStorageMode> mode = *held;
    co_return mode;
}

}  // namespace

runtime::Task<void> restore_rejected_write(state::app::AppState& state, fs::path tavik_dir, fs::path relative,
                                           std::optional<std::string> previous) {
    auto work = [tavik_dir, relative, previous]() -> Result<void> {
        if (previous) return write_confined(tavik_dir, relative, relative.generic_string(), *previous);
        return remove_confined(tavik_dir, relative);
    };
    auto running = runtime::spawn_blocking(std::move(work));
    Result<void> restored = co_await std::move(running);
    const fs::path target = tavik_dir / relative;
    if (!restored) {
        log::error("agent_tools", "failed to roll back a rejected agent write to " + target.string() + ": " +
                                      restored.error().to_string());
        co_return;
    }
    auto stamping = tools::stamp_self_write(state, target);
    co_await std::move(stamping);
}

runtime::Task<Result<std::string>> write_guarded(platform::AppHandle& app, state::app::AppState& state,
                                                 std::string path, std::string contents,
                                                 std::optional<std::string> expected_sha256, bool reviewed) {
    // Only a lower-case `.tavik` path holds the timecodes the read tool
    // wrote; other names keep the text as given.
    std::string text = path.ends_with(".tavik") ? tavik_timecodes::timecodes_as_frames(std::move(contents))
                                                : std::move(contents);
    if (auto size = sandbox::check_file_size(text.size()); !size) co_return std::unexpected(size.error());

    auto lifecycle = co_await state.project.lifecycle->lock();
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(root.error());
    auto workspace_lock = project::try_workspace_lifecycle_lock(*root);
    if (!workspace_lock) co_return std::unexpected(std::move(workspace_lock.error()));
    if (!*workspace_lock) {
        co_return std::unexpected(TavikError::edit_rejected(
            "This Tavik process is updating this project. Wait for the current operation to finish, then try again."));
    }
    const project::WorkspaceLifecycleLock& held_workspace = **workspace_lock;

    auto resolved = sandbox::canonicalize_tavik_path(*root, path);
    if (!resolved) co_return std::unexpected(resolved.error());
    std::error_code ec;
    const fs::path tavik_dir = fs::canonical(*root / ".tavik", ec);
    if (ec) co_return std::unexpected(TavikError::io(ec.message()));
    const fs::path rel_path = resolved->lexically_relative(tavik_dir);
    if (rel_path.empty() || *rel_path.begin() == "..") {
        co_return std::unexpected(TavikError::internal("prefix not found"));
    }
    const std::string rel = utils::lossy_utf8(rel_path.generic_string());
    if (auto syntax = tools::validate_tavik_syntax(rel, text); !syntax) co_return std::unexpected(syntax.error());

    auto reading = [tavik_dir, rel_path, rel]() { return present_bytes(tavik_dir, rel_path, rel); };
    auto read = runtime::spawn_blocking(std::move(reading));
    Result<std::optional<std::string>> previous = co_await std::move(read);
    if (!previous) co_return std::unexpected(std::move(previous.error()));
    if (expected_sha256) {
        const std::string present = *previous ? tools::sha256_hex(**previous) : std::string("missing");
        if (present != *expected_sha256) {
            co_return std::unexpected(guarded_rejected("file changed since it was read; reread and propose the edit again"));
        }
    }

    auto snapshotting = change_verify::snapshot(state);
    change_verify::Snapshot snapshot = co_await std::move(snapshotting);
    const bool input = is_project_input(rel_path);
    std::optional<types::ProjectState> baseline;
    if (snapshot.state.is_dirty && input) {
        auto loading = load_workspace(*root);
        auto loaded = co_await std::move(loading);
        if (!loaded) co_return std::unexpected(std::move(loaded.error()));
        baseline = std::move(*loaded);
    }

    // The locked write.
    const fs::path entry = tavik_dir / "project.tavik";
    {
        const auto mode = co_await storage_mode_of(state);
        auto gating = project::verify_workspace_layout_locked(entry, mode, &state.project.entry_layout_stamp,
                                                              held_workspace);
        auto gate = co_await std::move(gating);
        if (!gate) co_return std::unexpected(std::move(gate.error()));
    }
    auto again = sandbox::canonicalize_tavik_path(*root, path);
    if (!again) co_return std::unexpected(again.error());
    if (auto size = sandbox::check_file_size(text.size()); !size) co_return std::unexpected(size.error());
    auto writing = [tavik_dir, rel_path, rel, bytes = text]() { return write_confined(tavik_dir, rel_path, rel, bytes); };
    auto running = runtime::spawn_blocking(std::move(writing));
    Result<void> written = co_await std::move(running);
    if (!written) co_return std::unexpected(written.error());
    {
        auto stamps = co_await state.project.written_files.lock();
        stamps->clear();
    }
    auto stamping = tools::stamp_self_write(state, *resolved);
    co_await std::move(stamping);

    const bool sequence_file = rel_path.parent_path() == fs::path("sequences");
    if (sequence_file || rel_path == fs::path("project.tavik")) {
        const auto mode = co_await storage_mode_of(state);
        auto gating = project::verify_workspace_layout_locked(entry, mode, nullptr, held_workspace);
        auto gate = co_await std::move(gating);
        if (!gate) {
            auto restoring = restore_rejected_write(state, tavik_dir, rel_path, *previous);
            co_await std::move(restoring);
            if (sequence_file && mode == state::app::ProjectStorageMode::InlineWorkspace) {
                co_return std::unexpected(guarded_rejected(
                    "this project keeps its sequences inside project.tavik, so the app never reads " + rel +
                    " and a sequence file there blocks every later save; edit project.tavik instead"));
            }
            co_return std::unexpected(std::move(gate.error()));
        }
    }

    bool applied = false;
    if (input) {
        auto reloading = apply_workspace_reload(app, state, std::move(baseline), snapshot.revision, reviewed);
        auto reloaded = co_await std::move(reloading);
        if (!reloaded) {
            auto restoring = restore_rejected_write(state, tavik_dir, rel_path, *previous);
            co_await std::move(restoring);
            co_return std::unexpected(std::move(reloaded.error()));
        }
        applied = true;
    }

    app.emit_all("agent-file-written", nlohmann::json{{"path", rel}});
    nlohmann::json answer = nlohmann::json::object();
    answer["applied"] = applied;
    answer["bytes_written"] = text.size();
    answer["path"] = rel;
    answer["sha256"] = tools::sha256_hex(text);
    co_return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::file_edit

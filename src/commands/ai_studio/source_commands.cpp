#include "commands/ai_studio/source_commands.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ai_studio/ai_studio_source_snapshot.hpp"
#include "commands/ai_studio_media/answer_forms.hpp"
#include "persistence/active_root.hpp"
#include "persistence/dirs.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::ai_studio {

namespace {

namespace fs = std::filesystem;
namespace snapshot = ai_studio_source_snapshot;
using ai_studio_media::io_failure;
using ai_studio_media::path_answer;

constexpr std::uintmax_t kSvgLimit = 16777216;

bool is_svg_name(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4) return false;
    std::string lower;
    for (char c : ext.substr(1)) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower == "svg";
}

}  // namespace

runtime::Task<Result<std::string>> snapshot_ai_studio_source(std::shared_ptr<state::ProjectSession> session,
                                                             std::string file_path, std::string expected_project_root,
                                                             std::optional<std::string> workspace_id) {
    auto& state = session->state();
    // Lifecycle lock first, then the workspace lock: the order every holder
    // of both keeps.
    auto held = co_await state.project.lifecycle->lock();
    const auto active = co_await project::media_actions::active_project_root(state);
    if (!active) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    bool in_media_bin = false;
    {
        auto project = co_await state.project.project.read();
        const fs::path wanted(file_path);
        for (const auto& item : project->media_items) {
            if (!item.is_offline && fs::path(item.file_path) == wanted) {
                in_media_bin = true;
                break;
            }
        }
    }
    auto lock = co_await project::acquire_workspace_lifecycle_lock_waiting(fs::path(*active));
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    snapshot::SnapshotRequest request{fs::path(file_path), fs::path(*active), fs::path(expected_project_root),
                                      std::move(workspace_id), in_media_bin};
    auto copy = [request = std::move(request), lock = std::move(*lock)]() mutable {
        const std::array<project::WorkspaceLifecycleLock, 1> locks{std::move(lock)};
        return request.workspace_id ? snapshot::snapshot_workspace_source_locked(request, locks)
                                    : snapshot::snapshot_source_into(request, locks);
    };
    auto copying = runtime::spawn_blocking(std::move(copy));
    auto taken = co_await std::move(copying);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    co_return path_answer(*taken);
}

runtime::Task<Result<std::string>> read_svg_source(std::string path) {
    const fs::path file(path);
    if (!is_svg_name(file)) co_return std::unexpected(TavikError::edit_rejected("not an SVG file: " + path));
    auto read = [file]() -> Result<std::string> {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec) return std::unexpected(io_failure(ec));
        if (size == 0 || size > kSvgLimit) {
            return std::unexpected(TavikError::edit_rejected("SVG is " + std::to_string(size) + " bytes, outside 1..=" +
                                                             std::to_string(kSvgLimit)));
        }
        auto bytes = utils::read_file_bytes(file, kSvgLimit);
        if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
        if (!json::detail::valid_utf8(*bytes)) {
            return std::unexpected(TavikError::edit_rejected("SVG is not valid UTF-8: stream did not contain valid UTF-8"));
        }
        std::string text = std::move(*bytes);
        return text;
    };
    auto reading = runtime::spawn_blocking(std::move(read));
    co_return co_await std::move(reading);
}

}  // namespace tavik::commands::ai_studio

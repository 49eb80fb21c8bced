#include "commands/local_agent/subscription_still.hpp"

#include <system_error>

#include "ai_studio/media/media_files.hpp"
#include "ai_studio/media/media_names.hpp"
#include "ai_studio/media_dir.hpp"
#include "ai_studio/studio_image.hpp"
#include "commands/project/workspace_detect.hpp"
#include "local_agent/image_route.hpp"
#include "persistence/active_root.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/read_file.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::local_agent {

namespace fs = std::filesystem;

namespace {

TavikError still_io(const std::error_code& ec) { return TavikError::from_io(ec, ec.message()); }

Result<fs::path> canonical_root(const std::string& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(still_io(ec));
    return canonical;
}

// Whether `path` is `root` or lies below it, both canonical.
bool inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

}  // namespace

fs::path still_file(const fs::path& media_dir, std::string_view task_id) {
    return media_dir / "results" / (ai_studio_media::sanitize_segment(task_id) + ".png");
}

runtime::Task<Result<SubscriptionStillWorkspace>> capture_subscription_still_workspace(state::ProjectSession& session,
                                                                                       fs::path expected_root) {
    auto& state = session.state();
    auto held = co_await state.project.lifecycle->lock();
    std::error_code ec;
    const fs::path expected = fs::canonical(expected_root, ec);
    if (ec) co_return std::unexpected(still_io(ec));
    SubscriptionStillWorkspace workspace;
    {
        auto project = co_await state.project.project.read();
        if (!project->project_info.file_path || project->project_info.file_path->empty()) {
            co_return std::unexpected(TavikError::internal("no project is open"));
        }
        const auto root = project::media_actions::project_root_of(*project);
        if (!root) co_return std::unexpected(TavikError::internal("the open project has no workspace root"));
        const fs::path open_root = fs::canonical(*root, ec);
        if (ec) co_return std::unexpected(still_io(ec));
        if (open_root != expected) {
            co_return std::unexpected(TavikError::internal("project changed while rendering the still"));
        }
        auto media = ai_studio::ai_studio_media_dir(*project);
        if (!media) co_return std::unexpected(std::move(media.error()));
        workspace.project_root = expected;
        workspace.media_dir = std::move(*media);
    }
    {
        auto mode = co_await state.project.storage_mode.read();
        workspace.recorded_layout = *mode;
    }
    co_return workspace;
}

Result<void> validate_subscription_still_workspace(const SubscriptionStillWorkspace& workspace) {
    const fs::path entry = workspace.project_root / ".tavik" / "project.tavik";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(entry, ec)) &&
        project::layout_agrees_with_session(entry, workspace.recorded_layout)) {
        return {};
    }
    return std::unexpected(
        TavikError::edit_rejected("the project moved or its workspace changed while rendering the still"));
}

runtime::Task<Result<void>> generate_ai_studio_still_on_subscription(
    std::shared_ptr<state::ProjectSession> session, std::string /*task_id*/, std::string prompt, std::string size,
    std::optional<std::vector<std::string>> references, std::optional<bool> style_reference,
    std::string expected_project_root) {
    auto expected = canonical_root(expected_project_root);
    if (!expected) co_return std::unexpected(std::move(expected.error()));
    auto captured = co_await capture_subscription_still_workspace(*session, std::move(*expected));
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    auto generating = tavik::local_agent::image_route::generate(std::move(prompt), std::move(size),
                                                         references.value_or(std::vector<std::string>{}),
                                                         style_reference.value_or(false));
    auto generated = co_await std::move(generating);
    if (!generated) co_return std::unexpected(TavikError::internal(std::move(generated.error())));
    // No route produces a picture; should one ever answer, nothing is
    // written from here.
    co_return std::unexpected(TavikError::internal(std::string(tavik::local_agent::image_route::kImageGenerationUnavailable)));
}

runtime::Task<Result<std::optional<std::string>>> recover_ai_studio_still_on_subscription(
    std::shared_ptr<state::ProjectSession> session, std::string task_id, std::string expected_project_root) {
    auto expected = canonical_root(expected_project_root);
    if (!expected) co_return std::unexpected(std::move(expected.error()));
    auto captured = co_await capture_subscription_still_workspace(*session, std::move(*expected));
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    const SubscriptionStillWorkspace workspace = std::move(*captured);
    auto locking = ai_studio_media::lock_media_workspace(workspace.media_dir);
    auto lock = co_await std::move(locking);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    if (auto valid = validate_subscription_still_workspace(workspace); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    const fs::path still = still_file(workspace.media_dir, task_id);
    auto read = [still, root = workspace.project_root]() -> Result<std::optional<fs::path>> {
        std::error_code ec;
        // The name, the results folder or the media folder may be links:
        // what is read must still lie inside the project.
        const fs::path resolved = fs::canonical(still, ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
                return std::optional<fs::path>{};
            }
            return std::unexpected(still_io(ec));
        }
        if (!inside(resolved, root)) {
            return std::unexpected(TavikError::edit_rejected("the still file leads outside the project: " +
                                                              still.string()));
        }
        auto bytes = utils::read_file_bytes(resolved, commands::ai_studio::kMaxImageFileBytes);
        if (!bytes) {
            if (bytes.error().not_found()) return std::optional<fs::path>{};
            return std::unexpected(bytes.error().to_tavik_error());
        }
        auto decoded = commands::ai_studio::decode_image(commands::ai_studio::byte_span(*bytes),
                                                         commands::ai_studio::kStudioDecodeLimits);
        if (!decoded) return std::optional<fs::path>{};
        return std::optional<fs::path>{still};
    };
    auto reading = runtime::spawn_blocking(std::move(read));
    auto found = co_await std::move(reading);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::optional<std::string>{};
    co_return std::optional<std::string>{utils::lossy_utf8(found->value().string())};
}

}  // namespace tavik::commands::local_agent

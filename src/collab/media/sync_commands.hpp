#pragma once
// The page's two collaboration media commands: push the files the project's
// AI studio graph and storage shelf point at, pull what its server bin holds.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "collab/media/media_pass.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::collab_media {

runtime::Task<std::expected<SyncUpReport, std::string>> collab_sync_media_up(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::optional<std::string> project_id);

runtime::Task<std::expected<SyncDownReport, std::string>> collab_sync_media_down(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::optional<std::string> project_id);

Result<void> register_collab_media_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::collab_media

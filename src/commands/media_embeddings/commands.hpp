#pragma once
// The IPC commands of local media search: its status, warming the
// embedding worker, and indexing one media item a window at a time.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media_embeddings {

runtime::Task<Result<nlohmann::json>> media_embedding_status(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::optional<bool> progress_only);
runtime::Task<Result<void>> media_embedding_prewarm(platform::AppHandle* app);

Result<void> register_media_embeddings_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media_embeddings

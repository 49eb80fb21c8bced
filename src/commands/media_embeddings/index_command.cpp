#include "commands/media_embeddings/index_command.hpp"

#include <nlohmann/json.hpp>

#include "media_embeddings/index_media.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media_embeddings {

runtime::Task<Result<nlohmann::json>> index_media_semantic(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::shared_ptr<mlt::MltRuntime> mlt_runtime,
                                                           std::string media_id, std::string path, bool force,
                                                           bool prepare) {
    // The page's own call: the window need not stay in front.
    auto indexing = index_media_semantic_owned(*app, session->shared_state(), std::move(mlt_runtime),
                                               std::move(media_id), std::move(path), force, prepare, false);
    co_return co_await std::move(indexing);
}

}  // namespace tavik::commands::media_embeddings

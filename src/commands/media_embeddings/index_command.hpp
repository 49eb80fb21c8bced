#pragma once
// The page's command that indexes one media item a window at a time; the
// page repeats it until the answer says `complete`.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media_embeddings {

runtime::Task<Result<nlohmann::json>> index_media_semantic(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::shared_ptr<mlt::MltRuntime> mlt_runtime,
                                                           std::string media_id, std::string path, bool force,
                                                           bool prepare);

}  // namespace tavik::commands::media_embeddings

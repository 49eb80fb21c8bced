#pragma once
// Landing a finished generation in the project the page meant: the result
// goes to <media>/results/<taskId>.<ext> once (a landed result is reused),
// its provenance is recorded, and a project joined to collaboration gets
// the file as collaboration media after every lock is released.

#include <memory>
#include <optional>
#include <string>

#include "ai_studio/ai_studio_provenance.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio_media {

runtime::Task<Result<std::string>> download_ai_studio_result(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::string task_id, std::string url,
    std::string expected_project_root, std::optional<ai_studio_provenance::GenerationProvenance> provenance);

}  // namespace tavik::commands::ai_studio_media

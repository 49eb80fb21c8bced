#pragma once
// The AI studio's video inputs as H.264 MP4s inside the project: a range of
// a source cut as a result, a whole source re-encoded as a source. Each is
// rendered in a private work folder first; only the checked file is copied
// into the media folder, under the project's workspace lock.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio {

// <media>/results/trim-<outputId made safe>.mp4, replacing an earlier trim
// of that id.
runtime::Task<Result<std::string>> render_ai_studio_video_trim(std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<mlt::MltRuntime> runtime,
                                                               std::string source_path, std::string output_id,
                                                               double in_secs, double out_secs);

// <media>/sources/snapshot-<uuid>.mp4, or none for a source without a
// picture.
runtime::Task<Result<std::optional<std::string>>> convert_ai_studio_source(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::string source_path, std::string expected_project_root);

}  // namespace tavik::commands::ai_studio

#pragma once
// `render_timeline_clip`: one clip of a sequence, or a stretch of the
// sequence that holds it, rendered to a new MP4 in the project's clips
// folder. Nothing is added to the project; the page decides what to do with
// the file. The project and the signed-in account are captured before the
// render and checked again before the file is published, so a render never
// lands in another project or under another account.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::timeline_clip_render {

struct TimelineClipRender {
    std::string media_id;
    std::string file_path;
    std::string file_name;
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    friend bool operator==(const TimelineClipRender&, const TimelineClipRender&) = default;
};

runtime::Task<Result<TimelineClipRender>> render_timeline_clip(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::shared_ptr<mlt::MltRuntime> runtime,
    utils::Uuid sequence_id, utils::Uuid clip_id, std::string expected_project_root,
    std::optional<double> start_secs, std::optional<double> end_secs);

// Whether a probed render matches what was asked: its duration within one
// frame and a millisecond, its size exactly and its rate within 0.01.
bool render_matches(double expected_duration, std::uint32_t width, std::uint32_t height, double fps,
                    double probed_duration, std::uint32_t probed_width, std::uint32_t probed_height,
                    double probed_fps);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::timeline_clip_render

template <>
struct tavik::json::Codec<tavik::commands::timeline_clip_render::TimelineClipRender>
    : tavik::json::Record<tavik::commands::timeline_clip_render::TimelineClipRender, "TimelineClipRender"> {
    using R = tavik::commands::timeline_clip_render::TimelineClipRender;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&R::media_id),       field<"file_path">(&R::file_path), field<"file_name">(&R::file_name),
        field<"duration_secs">(&R::duration_secs), field<"width">(&R::width),     field<"height">(&R::height),
        field<"fps">(&R::fps),
    };
};

// Compiled once, in timeline_clip_render.cpp.
TAVIK_JSON_EXTERN(tavik::commands::timeline_clip_render::TimelineClipRender);

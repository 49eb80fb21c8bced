#pragma once
// `look_at_media`: the agent sees a picture, a video or an HTML composition
// of the project. The query names the target (look_target); the target is
// drawn into PNG previews (a picture as it is, a composition as one still,
// a video as one frame or contact sheets from video_look), each kept in the
// preview registry, and the answer's `frames` name them by id. For videos
// the answer also carries the shot listing, the reference's motion, the
// changes a critique has not watched and where the video stands still
// beside a noted reference. A target that cannot be looked at is answered
// as a normal result whose only key is `error`.
//
//   ToolOutcome answer = co_await look_at_media::run(call);
//   // {"file_name":"a.png","frames":[{"label":"a.png","local_image_id":"graphic-preview-…",
//   //   "provenance":"user_imported"}],"visual_note":"Any gray checkerboard…"}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/video_look.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::look_at_media {

inline constexpr std::string_view kVisualNote =
    "Any gray checkerboard in this PNG preview represents transparency, not painted background pixels.";
inline constexpr std::string_view kStandStillLabel = "where it stands still";

// The file of every media item a media clip of any sequence uses.
std::vector<std::string> cut_sources(const types::ProjectState& project);

// The moment keys of a look: `timecode` on the first frame object for one
// moment, `moments` for two or more, `timecodes` when there is a moment and
// the rate is finite and above 0.
void label_moments(nlohmann::json& result, nlohmann::json& frames, std::span<const double> moments,
                   std::optional<double> fps, std::size_t source_count);

// One PNG preview of a picture file: upright, within 1280 × 1280, its
// transparency over a checkerboard. A file the image decoder does not know
// is drawn from its frame at 0 s by the render engine. Internal "look
// image: {}" / "look image worker: {}"; AgentToolRejected "this look lost
// its project session" when a frame is needed and the window's project is
// gone.
struct LookEnv {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;
};
runtime::Task<Result<std::vector<std::uint8_t>>> look_png(LookEnv env, std::string path);

// look_png of every source, in order. With `drop_sources` (a look of two or
// more moments, or a composition's still) each source file is deleted once
// encoded or failed, and on a failure the sources not yet reached as well.
runtime::Task<Result<std::vector<std::vector<std::uint8_t>>>> encode_sources(
    LookEnv env, std::vector<video_look::LookSource> sources, bool drop_sources);

// The tool as the dispatcher runs it.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::look_at_media

#pragma once
// The program scrub frames: while the user drags the playhead, the page asks
// for one picture at a time. A request captures the foreground project,
// answers from the hot ring when it holds the position, else renders the
// frame in the sequence's hot graph at the preview scale, and answers the
// binary frame record (scrub_pixels.hpp). A picture is only answered from an
// input that is still current once it is there; otherwise the request
// captures again, at most three times.
//
//   auto record = co_await scrub_frame_bytes(app, sequence_id, 2.5, 0.5, false);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "mlt_engine/frame/frame_input.hpp"
#include "preview/scrub/scrub_hot_frame.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::scrub {

using mlt_frame::CancelFlag;
using mlt_frame::MltFrameInput;

// The outcome of one hot render.
struct Superseded {};  // the input was overtaken while its graph compiled
struct Suppressed {};  // cancelled before render, or no picture
using HotRender = std::variant<HotFrame, Superseded, Suppressed>;

// One pass asks for another from a fresh capture.
struct CaptureAgain {};
using ScrubAttempt = std::variant<std::vector<std::uint8_t>, CaptureAgain>;

// Points where tests change the project between the steps of a pass; empty
// in the application.
struct ScrubHooks {
    // After the capture, before anything is looked up or rendered.
    std::function<void(const MltFrameInput&)> after_capture;
    // After the picture was rendered, before its input is checked.
    std::function<void(const MltFrameInput&)> after_render;
};

// The pipeline: up to three passes; the answer is a binary frame record.
runtime::Task<Result<std::vector<std::uint8_t>>> scrub_frame_bytes(platform::AppHandle* app,
                                                                   utils::Uuid sequence_id, double time_secs,
                                                                   double scale, bool draft);
runtime::Task<Result<std::vector<std::uint8_t>>> scrub_frame_bytes_with(platform::AppHandle* app,
                                                                        utils::Uuid sequence_id, double time_secs,
                                                                        double scale, bool draft,
                                                                        const ScrubHooks& hooks);

// One pass of the pipeline.
runtime::Task<Result<ScrubAttempt>> scrub_frame_attempt(platform::AppHandle* app, utils::Uuid sequence_id,
                                                        double time_secs, double scale, bool draft,
                                                        const ScrubHooks& hooks = {});

// One picture of the input's hot graph at `t`, at the scale's output size;
// also the prefetch's render. `cancel` is handed to the render session.
runtime::Task<Result<HotRender>> render_hot_frame(platform::AppHandle* app, const MltFrameInput& input, double t,
                                                  double scale, CancelFlag cancel);

// The program time of the keyframe picture a keyframe-only decode would
// show at `t`: only for one visible clip of a media file played without a
// proxy at one constant speed whose keyframe index is built. Never fails.
std::optional<double> draft_time_secs(platform::AppHandle* app, const MltFrameInput& input, double t);

// Asks for the keyframe index of every media item with a picture, so later
// draft requests find them built; the answers are dropped.
void warm_keyframe_indexes(const std::shared_ptr<mlt::MltRuntime>& runtime, const std::vector<types::MediaItem>& media);

// The program monitor's surface epoch.
std::uint64_t program_surface_epoch(platform::AppHandle* app);

// Empties every layer that could answer a scrub request with an old
// picture: the foreground window's MLT frame cache (its epoch advances), the
// hot ring, and the frame session lanes' graphs, or with `keep_graphs` only
// their generations.
runtime::Task<Result<void>> invalidate_scrub_cache(platform::AppHandle* app, bool keep_graphs);

// Binds scrub_frame and invalidate_scrub_cache.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::scrub

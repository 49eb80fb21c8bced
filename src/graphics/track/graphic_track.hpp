#pragma once
// Point tracking for graphics: an element of a graphic follows a detail of
// the clip under it. The clip's source is rendered frame by frame at a small
// size and followed with the point tracker until the detail is lost or the
// run's frame limit is reached; the samples end up in the element's tracked
// path through one graphic edit.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graphics/graphic_anchor.hpp"
#include "graphic_edit_transaction.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::state {
class ProjectSession;
}

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::graphic_track {

inline constexpr std::uint32_t analysis_width = 480;
// Frames followed after the picked one: 30 s of 30 fps footage.
inline constexpr std::uint32_t max_followed_frames = 900;
// The analysis height of a source taller than 1:8 (a degenerate aspect, or
// a zero width probed as 1). Without it a 1 × 100000 source would ask for
// 480 × 48,000,000 frames, some 92 GB of pixels; 3840 rows keep one frame
// under 8 MB while every real portrait format (9:16 is 853 rows, even 1:4
// is 1920) stays undistorted.
inline constexpr std::uint32_t max_analysis_height = 3840;

struct FrameRate {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    // numerator / max(denominator, 1)
    double value() const;
};

// A rendered frame: width × height BGRA pixels, rows top down, `stride`
// bytes apart.
struct BgraFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;
};

// The frames of one media item played alone, owned by one tracking run and
// used from its one worker thread. The render subsystem supplies the real
// one (a compiled graph of the item's source contract).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual FrameRate frame_rate() const = 0;
    // Frame `index` scaled to width × height; a failure is its display text.
    virtual std::expected<BgraFrame, std::string> render_bgra_frame_at_size(std::uint32_t index,
                                                                            std::int32_t width,
                                                                            std::int32_t height) = 0;
};

// Opens the source of `media` at `fps` (the media's own rate). A failure's
// text is what the run fails with: the source contract's ("source media
// \"a.mov\" is offline") or the graph's.
using OpenFrameSource =
    std::function<std::expected<std::unique_ptr<FrameSource>, std::string>(const types::MediaItem& media, double fps)>;

// What the blocking worker receives.
struct TrackingJob {
    types::MediaItem media;  // a copy: the project lock is not held while tracking
    double start = 0;        // source seconds at the playhead
    double end = 0;          // source seconds of the last moment clip and graphic both play
    double x = 0;            // the picked point as fractions of the picture, from the left
    double y = 0;            // and from the top
};

// round(480 / a), at least 2 and at most max_analysis_height, for the
// display aspect a = pixel aspect × max(width, 1) / max(height, 1). A pixel
// aspect that gives no positive finite a counts as square pixels.
std::uint32_t analysis_height(const types::MediaInfo& info);

// seconds × rate rounded half away from zero as a frame index; negative and
// NaN give 0, anything past the last 32-bit index gives that index.
std::uint32_t frame_index(double rate, double seconds);

// The tracking itself: the picked point on the start frame, then one sample
// a frame until the point is lost or the end or the frame limit is reached.
// Samples are [source seconds, x fraction, y fraction].
Result<std::vector<graphic_anchor::Sample>> follow(const OpenFrameSource& open, const TrackingJob& job);

// A job ready for the worker and the clip whose picture it follows.
struct PreparedJob {
    TrackingJob job;
    utils::Uuid tracked_clip;
};

// Steps taken under the project's read access: the graphic clip, the clip
// under it at `at_secs` and the span of that clip's source to follow.
Result<PreparedJob> prepare_job(const types::ProjectState& project, const utils::Uuid& graphic_clip,
                                double at_secs, double x, double y);

// The edit-rejected error with `text`.
TavikError rejected(std::string text);

// The graphic edit that stores the samples as the element's tracked path in
// the source time of `tracked_clip`.
graphic_edit::GraphicEdit track_edit(const utils::Uuid& media_id, const utils::Uuid& graphic_clip,
                                     std::string track, const utils::Uuid& tracked_clip,
                                     const std::vector<graphic_anchor::Sample>& samples);

struct TrackedPoint {
    graphic_edit::GraphicEditResult edit;
    double followed_secs = 0;  // last sample's time minus the first's
};

// Makes the element `track` of the graphic `media_id`, shown by
// `graphic_clip`, follow the point (x, y) (fractions of the picture) of the
// clip under the graphic at timeline second `at_secs`. The project is only
// read while the run is prepared; the frames are followed on the blocking
// pool with no lock held, then the samples are committed by one graphic
// edit under `label`.
runtime::Task<Result<TrackedPoint>> track_point(std::shared_ptr<state::app::AppState> state, OpenFrameSource open,
                                                std::string label, bool agent, utils::Uuid media_id,
                                                utils::Uuid graphic_clip, std::string track, double at_secs,
                                                double x, double y);

// `track_graphic_point`: `track_point` as a person's edit labelled "Track
// Point", answering the edit's result. `open` is the frame source of the
// render engine, which binds the command once it can render sources.
runtime::Task<Result<ipc::JsonText>> track_graphic_point(std::shared_ptr<state::ProjectSession> session,
                                                         OpenFrameSource open, utils::Uuid media_id,
                                                         utils::Uuid clip_id, std::string track, double at_secs,
                                                         double x, double y);

// The frames of the render engine: the media played alone, as the source
// monitor shows it, through a graph compiled on the tracking worker and
// dropped with it. The person's command and the agent's tool both use it.
OpenFrameSource mlt_frame_source(std::shared_ptr<const mlt::MltRuntime> runtime);

// Binds `track_graphic_point` to the frames of the render engine's runtime.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::graphic_track

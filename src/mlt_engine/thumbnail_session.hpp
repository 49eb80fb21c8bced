#pragma once
// The thumbnail worker thread ("tavik-mlt-thumbnails"): it renders batches of
// small frames of one media item at background priority, keeps the graph of
// the item it rendered last while that item and its file stay unchanged, and
// lets go of it after 5 seconds without a batch so that the bin at rest holds
// no MLT memory. Batches are served one at a time in arrival order.
//
//   auto sessions = start_thumbnail_session(runtime, diagnostics);
//   auto frames = sessions->client().render_frames_inner(media, {0.5, 1.0}, FrameSize{160, 90});

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/idle_clock.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine {

// How long the media workers keep a source nobody asks for.
inline constexpr std::chrono::seconds kMediaSourceIdleLimit{5};
// How far back from a sought frame the graphs of the source monitor and the
// cards may start decoding.
inline constexpr std::chrono::seconds kMediaInterframeSeekWindow{1};

// What a media file looked like on disk when its graph was built.
struct FileFingerprint {
    // The metadata could not be read.
    bool missing = true;
    std::uint64_t size = 0;
    // Nanoseconds since the Unix epoch; none when the file system gives no
    // time or one before the epoch.
    std::optional<std::uint64_t> modified;

    friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

FileFingerprint file_fingerprint(const std::filesystem::path& path);

struct MediaWorkerOptions {
    // Measures the idle limit; the monotonic clock when none.
    std::shared_ptr<const IdleClock> clock;
    // Where presentation-time indexes come from; the process's scheduler
    // when none. Must outlive the worker.
    ProbeScheduler* indexes = nullptr;
    // While true, a background batch whose index is not known yet gives way
    // instead of scanning; when none, program playback or a pending
    // foreground render.
    std::function<bool()> give_way;
    // Lowers the worker thread to the background class before it serves.
    bool background_priority = true;
};

void run_thumbnail_worker(session::MediaWorkerContext<session::ThumbnailRequest> context,
                          const MediaWorkerOptions& options);

session::ThumbnailWorkerEntry thumbnail_worker(MediaWorkerOptions options = {});

session::MediaResult<session::MltThumbnailSessionManager> start_thumbnail_session(const mlt::MltRuntime& runtime,
                                                                                  MltDiagnostics diagnostics,
                                                                                  MediaWorkerOptions options = {});

}  // namespace tavik::mlt_engine

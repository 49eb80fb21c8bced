#pragma once
// Waveform peak files: the waveform of one media file at 100 peaks per
// second, built in the background the first time a waveform has to be
// decoded and read back in a few kilobytes afterwards.
//
// A file is a bare run of little-endian f32 values, value i covering source
// time i/100 s to (i+1)/100 s: the loudest |sample| (capped at 1) of those
// 160 samples at 16000 Hz mono. No header: the density lives in the name
// (`{file_key}.pk100`), and a file short of a range is simply unusable.
// The folder is private to the user (under the cache folder, 0700), since
// the page plays back what it finds there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine {
class MltDiagnostics;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::waveform_peaks {

inline constexpr std::uint32_t PEAKS_PER_SECOND = 100;
inline constexpr std::uint32_t DECODE_RATE = 16000;
inline constexpr std::uint64_t SAMPLES_PER_WINDOW = DECODE_RATE / PEAKS_PER_SECOND;
inline constexpr double BUILD_SPAN_SECONDS = 300.0;
inline constexpr std::chrono::seconds RETRY_DELAY{600};
inline constexpr const char* FOLDER_NAME = "tavik_waveform_peaks";

// One sample's level on the 0..=1 scale: |s| capped at 1, a NaN counting as
// full scale (a broken sample should show, not vanish).
inline float sample_level(float sample) {
    if (sample != sample) return 1.0f;
    float a = sample < 0 ? -sample : sample;
    return a < 1.0f ? a : 1.0f;
}

// The folder's path (nothing created).
Result<std::filesystem::path> peaks_dir();
// `peaks_dir()/{file_key}.pk100`; Io "stat failed for {path}: {error}" when
// the media file cannot be examined. Creates nothing.
Result<std::filesystem::path> peak_path(const std::filesystem::path& media_path);

// The fold of one build span: one value per 160-sample window.
struct PeakWindows {
    std::vector<float> peaks;
    std::uint64_t next_sample = 0;

    std::expected<void, mlt::MltError> push(mlt::timeline::AudioChunk chunk);
};

// Writes the peaks through a uniquely named temporary beside `path`, synced
// and renamed into place; nothing for an empty list. Answers the count.
Result<std::uint64_t> write_peak_file(const std::filesystem::path& path, std::span<const float> peaks);

// The peaks of [start, end) reduced to at most `count`, nothing when the file
// is missing, too short for the range or the count is 0, or an Io error when
// an existing file cannot be read.
Result<std::optional<std::vector<float>>> read_range(const std::filesystem::path& path,
                                                     std::uint32_t count, double start, double end);

// At most `count` values, each the largest of its slice (NaN ignored).
std::vector<float> downsample(std::span<const float> values, std::size_t count);

// The process's record of builds running now (one per path) and of recent
// failures (no new build of a path within 600 s of its last failure). The
// clock is injectable so the delay can be tested without waiting.
class BuildRegistry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit BuildRegistry(Clock clock = [] { return std::chrono::steady_clock::now(); })
        : clock_(std::move(clock)) {}

    // True when the caller may start a build of `path` (and now owns it).
    bool claim(const std::filesystem::path& path);
    void release(const std::filesystem::path& path, bool succeeded);
    bool building(const std::filesystem::path& path);

private:
    Clock clock_;
    std::mutex failed_mutex_;
    std::map<std::filesystem::path, std::chrono::steady_clock::time_point> failed_;
    std::mutex in_progress_mutex_;
    std::set<std::filesystem::path> in_progress_;
};

BuildRegistry& build_registry();

// How one span of a build failed: playback took over (the span is rendered
// again after the next wait) or the render failed (the build ends).
struct SpanFailure {
    bool cancelled = false;
    std::string text;
};
using SpanResult = std::expected<std::vector<float>, SpanFailure>;

// What a build needs of the world, so that the loop itself can be driven by
// a test: the wait for the program monitor to let go, one limiter permit
// (no time-out), and the blocking render of one span on the blocking pool.
struct BuildSteps {
    std::function<runtime::Task<void>()> wait_for_playback;
    std::function<runtime::Task<Result<runtime::AsyncSemaphore::Permit>>()> take_permit;
    std::function<SpanResult(double start, double length)> render_span;
};

// Renders [0, duration) span by span (≤ 300 s each, one permit each) and
// writes the peak file; answers the number of peaks written.
runtime::Task<Result<std::uint64_t>> run_build(std::filesystem::path path, double duration, BuildSteps steps);

// Starts a detached build of `path` unless a file is there, the duration is
// unusable, the path failed recently or a build of it runs; answers whether
// one started. The build releases its claim and logs its outcome.
bool spawn_build(BuildRegistry& registry, const std::filesystem::path& path, double duration, BuildSteps steps);

// Whether an analysis gave way to program playback.
bool gave_way_to_playback(const mlt_engine::audio_analysis::MltAudioAnalysisError& error);

// One span of an item's build on the real runtime (blocking): rendered at
// 16 kHz mono, given up as cancelled when program playback starts.
SpanResult build_span(const mlt::MltRuntime& runtime, const mlt_engine::MltDiagnostics& diagnostics,
                      const types::MediaItem& item, double start, double length);

// The build of `item`'s peak file in the background, when one is needed.
void spawn_build(std::shared_ptr<runtime::AsyncSemaphore> limiter, std::shared_ptr<const mlt::MltRuntime> runtime,
                 std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics, const types::MediaItem& item);

}  // namespace tavik::commands::waveform_peaks

#pragma once
// Short, clean H.264 clips cut out of a source video for video-to-video
// generation and for the trims other media flows feed on: the render plan of
// a range, the transient media item of any file, the render itself under the
// shared render limit, the segment layout of a split, and the private folder
// the clips and stills live in.
//
//   auto item = co_await load_v2v_source(runtime, path);
//   auto done = co_await export_v2v_range(state, runtime, *item, out, "v2vTrim", 2.0, 7.5);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "mlt_engine/source_spec.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine {
class MltDiagnostics;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::v2v_mlt {

inline constexpr const char* kV2vInputComment = "Tavik MLT V2V input";
inline constexpr const char* kTrimComment = "Tavik Trim Video";
inline constexpr const char* kV2vBitrate = "12000k";
inline constexpr const char* kTrimLabel = "v2vTrim";
inline constexpr const char* kSegmentLabel = "v2vSegment";
inline constexpr const char* kAiStudioTrimLabel = "aiStudioTrim";

class MltV2vPlanError {
public:
    struct NoVideoStream {
        std::string file_name;
    };
    struct InvalidRange {
        double start = 0;
        double end = 0;
        const char* reason = "";
    };
    struct FrameIndexDomain {};
    using Kind = std::variant<NoVideoStream, InvalidRange, FrameIndexDomain, mlt_engine::MltSourceSpecError>;

    template <typename Alternative>
        requires std::is_constructible_v<Kind, Alternative&&>
    MltV2vPlanError(Alternative&& alternative)  // NOLINT: implicit by design
        : kind_(std::forward<Alternative>(alternative)) {}
    const Kind& kind() const { return kind_; }

    // "V2V source \"a.mov\" has no video stream", "invalid V2V source range
    // 3..2: {reason}", "V2V source range exceeds MLT's frame index domain",
    // or the source error's own text.
    std::string to_string() const;

private:
    Kind kind_;
};

// The render contract that plays exactly one range of a source, and the
// options of its one MP4 file.
struct MltV2vPlan {
    mlt::timeline::TimelineSpec spec;
    mlt::timeline::ExportOptions options;

    // The generation input: video only, re-timed to a whole-number rate;
    // the range must lie inside the source.
    static std::expected<MltV2vPlan, MltV2vPlanError> build(const types::MediaItem& source, double start,
                                                            double end);
    // A trim at the source's own rate, with AAC when the source has sound;
    // the end is clamped to the source.
    static std::expected<MltV2vPlan, MltV2vPlanError> build_trim(const types::MediaItem& source, double start,
                                                                 double end);
};

// H.264 (libx264, 12000k held constant), yuv420p, BT.709 TV range, high
// profile, fast start, the comment as metadata, frames [in, out), 1800 s
// time-out; audio as given (AAC at 192k) or none.
mlt::timeline::ExportOptions h264_range_options(std::uint32_t in, std::uint32_t out,
                                                std::optional<std::string> audio_codec, std::string comment);

// EditRejected with the plan error's text.
TavikError plan_rejected(const MltV2vPlanError& error);

// The transient media item of any media file, probed by the engine (waits
// for the probe gate without a time-out). Blocking.
Result<types::MediaItem> build_media_item(const mlt::MltRuntime& runtime, const std::filesystem::path& path);

// build_media_item on the blocking pool, with the stable id of the path.
runtime::Task<Result<types::MediaItem>> load_v2v_source(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                        std::string path);

// Renders the plan to `output` under a permit of the analysis limiter
// (waiting at most 30 s), as an `export` session and operation named by
// `label` (static text).
// Compiles `spec` and exports it to `output` as an active `export` session
// inside an `export` operation named by `label` (static text), whose
// outcome is recorded. Blocking.
std::expected<void, mlt::MltError> compile_and_export(const mlt::MltRuntime& runtime,
                                                      const mlt_engine::MltDiagnostics& diagnostics,
                                                      const mlt::timeline::TimelineSpec& spec,
                                                      const mlt::timeline::ExportOptions& options,
                                                      const std::filesystem::path& output, const char* label);

runtime::Task<Result<void>> export_plan(std::shared_ptr<state::app::AppState> state,
                                        std::shared_ptr<const mlt::MltRuntime> runtime, MltV2vPlan plan,
                                        std::filesystem::path output, const char* label);
runtime::Task<Result<void>> export_v2v_range(std::shared_ptr<state::app::AppState> state,
                                             std::shared_ptr<const mlt::MltRuntime> runtime,
                                             types::MediaItem source, std::filesystem::path output,
                                             const char* label, double start, double end);
runtime::Task<Result<void>> export_trim_range(std::shared_ptr<state::app::AppState> state,
                                              std::shared_ptr<const mlt::MltRuntime> runtime,
                                              types::MediaItem source, std::filesystem::path output, double start,
                                              double end);

// Overlapping segments of `segment` seconds covering [0, duration], each at
// least 3 s long, the last ending exactly at the duration.
Result<std::vector<std::pair<double, double>>> compute_boundaries(double duration, double segment, double overlap);

// The file exists and is not empty.
runtime::Task<Result<void>> validate_output_file(std::filesystem::path path);

// Removes the folder and everything in it; a failure is only logged.
runtime::Task<void> cleanup_session_dir(std::filesystem::path path);

// The size of a still of `item` at `time_secs`: the stored size (mode other
// than 1) or fitted into a `max_side` square box in square pixels (mode 1).
Result<std::pair<std::uint32_t, std::uint32_t>> v2v_frame_dimensions(const types::MediaItem& item, std::uint32_t mode,
                                                                     std::uint32_t max_side, double time_secs);

// The private folder `tavik-v2v` in this user's cache folder, where trims,
// splits and stills live. Its entries older than 3 days are removed the
// first time a process asks for it.
Result<std::filesystem::path> v2v_temp_root();

// `stills` inside the V2V folder; computed, not created.
Result<std::filesystem::path> still_temp_dir();

// A new session folder name (a random UUID) inside the V2V folder; computed,
// not created.
Result<std::filesystem::path> new_session_dir();

// Removes the entries of `root` (and of its `stills`) last modified before
// `cutoff`. Blocking; failures are skipped.
void sweep_stale_entries(const std::filesystem::path& root, std::filesystem::file_time_type cutoff);

}  // namespace tavik::commands::v2v_mlt

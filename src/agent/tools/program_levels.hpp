#pragma once
// `measure_loudness`: the EBU R128 loudness of the active sequence's program
// mix over a range, exactly as playback mixes it (clip gain, fades, track
// and master volume), before any export loudness target. The mix is
// rendered under one permit of the shared MLT analysis limiter; the meter's
// 100 ms readings become a coarse short-term curve, the loudest moment and
// the silent stretches. Read-only.
//
//   auto range = resolve_range(args, sequence_seconds);   // or the refusal text
//   nlohmann::json summary = summarize(report, observations, start, end);

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::program_levels {

// A longer stretch is split by the caller with start_sec/end_sec, so that
// one call neither holds an analysis slot for minutes nor returns a huge
// curve.
inline constexpr double kMaxRangeSeconds = 1200.0;
inline constexpr double kSilenceThresholdLufs = -50.0;
inline constexpr std::size_t kListedSilentSpans = 20;
inline constexpr std::string_view kProgressStage = "Measuring loudness";
inline constexpr std::string_view kBasis =
    "the program mix as playback plays it (clip gain, fades, track and master), before any export loudness target";

struct MeasureLoudnessArgs {
    std::optional<double> start_sec;
    std::optional<double> end_sec;
};

// One 100 ms reading of the meter; `at` is seconds on the sequence timeline.
struct Observation {
    std::optional<double> momentary_lufs;
    std::optional<double> short_term_lufs;
    double at = 0.0;
    friend bool operator==(const Observation&, const Observation&) = default;
};

struct SilentSpan {
    double start_sec = 0.0;
    double end_sec = 0.0;
    friend bool operator==(const SilentSpan&, const SilentSpan&) = default;
};

// The measured [start, end) clamped to the sequence, or the refusal text:
// an empty sequence, a range that is not a forward range from 0 or later,
// or one longer than 1200 s.
std::expected<std::pair<double, double>, std::string> resolve_range(const MeasureLoudnessArgs& args,
                                                                    double sequence_seconds);

// Runs of readings whose momentary loudness is missing or below -50 LUFS,
// each opened 0.4 s before its first reading (never before `range_start`)
// and kept when it lasts at least 0.5 s; in time order, all of them.
std::vector<SilentSpan> silent_spans(std::span<const Observation> observations, double range_start);

// The first 20 spans as {"end_sec", "start_sec"} to one decimal.
nlohmann::json silent_span_items(std::span<const SilentSpan> spans);

// The tool's result object (keys in ascending order when written).
nlohmann::json summarize(const mlt_engine::loudness_analysis::LoudnessAnalysisReport& report,
                         std::span<const Observation> observations, double start, double end);

// What the measurement hands the analysis: the call's cancel flag, the
// progress of whole steps (an event each time the count grows, sent only for
// a call with an id) and the readings, kept with the range start added.
class MeasureObserver {
public:
    MeasureObserver(ToolCtx ctx, platform::AppHandle* app, std::uint64_t total, double range_start);

    bool cancelled() const;
    void progress(float fraction);
    void reading(const mlt_engine::loudness_analysis::LoudnessAnalysisSnapshot& snapshot);

    std::uint64_t last_done() const { return last_done_; }
    std::vector<Observation> take_observations() { return std::move(observations_); }

private:
    ToolCtx ctx_;
    platform::AppHandle* app_ = nullptr;
    std::uint64_t total_ = 1;
    std::uint64_t last_done_ = 0;
    double range_start_ = 0.0;
    std::vector<Observation> observations_;
};

// The tool's body over read arguments: the result text, or the refusal or
// failure (cancelled calls fail "cancelled by user").
runtime::Task<Result<std::string>> measure_loudness(MeasureLoudnessArgs args, platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state, ToolCtx ctx);

// The dispatcher's runner: the argument text read strictly, then the body.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::program_levels

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::program_levels::MeasureLoudnessArgs>
    : tavik::json::Record<tavik::commands::agent_tools::program_levels::MeasureLoudnessArgs, "MeasureLoudnessArgs"> {
    using A = tavik::commands::agent_tools::program_levels::MeasureLoudnessArgs;
    static constexpr auto fields = std::tuple{
        field<"start_sec">(&A::start_sec).with_default(),
        field<"end_sec">(&A::end_sec).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::program_levels::MeasureLoudnessArgs);

#pragma once
// `analyze_cut_rhythm`: for clips of the active sequence, how much air lies
// before the first and after the last spoken word (speech found in each
// clip's own source range), how far the first and last captions sit from
// the clip's edges, and how much the head and tail could lose without
// cutting into speech, captions or a protected margin. Read-only: the model
// stages the proposed trims itself.
//
//   auto gaps = caption_gaps(sequence, clip);
//   ClipRhythm r = measure_speech(facts, segments, gaps, settings_for(args));

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/focus.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "edit/speech_segments.hpp"
#include "runtime/runtime.hpp"
#include "types/clip/media.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::rhythm {

inline constexpr std::size_t kMaxClips = 200;
inline constexpr std::uint32_t kDefaultProtectMs = 120;
inline constexpr double kMinTrimSec = 0.04;
inline constexpr double kMinClipLeftSec = 0.5;

inline constexpr std::string_view kNoAudio = "no audio: intent unknown, nothing proposed";
inline constexpr std::string_view kNoSpeech = "no speech: held shot or reaction, nothing proposed";
inline constexpr std::string_view kNoAir = "speech reaches both edges; no removable air";
inline constexpr std::string_view kTrimmed = "speech and caption boundaries kept with protected air";

struct AnalyzeCutRhythmArgs {
    std::vector<std::string> clip_ids;
    bool use_selection = false;
    std::optional<std::string> target_tightening;
    std::optional<std::uint32_t> protect_dialogue_ms;
    std::optional<focus::EditorFocus> focus;
};

struct RhythmSettings {
    double keep_air_sec = 0.2;
    double protect_sec = 0.12;
};

// "strong" keeps 0.1 s of air, "light" 0.35 s, anything else (letter case
// counts) 0.2 s; the protect margin is protect_dialogue_ms / 1000.
RhythmSettings settings_for(const AnalyzeCutRhythmArgs& args);

// Seconds from the clip's timeline in to the first overlapping cue's start
// and from the last overlapping cue's end to the clip's timeline out (each
// at least 0), over every cue of the sequence's caption documents; none
// without an overlapping cue.
struct CaptionGaps {
    std::optional<double> head;
    std::optional<double> tail;
};
CaptionGaps caption_gaps(const types::Sequence& sequence, const types::clip::Clip& clip);

// What one clip's measurement starts from.
struct ClipFacts {
    bool audible = false;
    double source_in = 0;   // seconds of the media
    double source_out = 0;
    double duration = 0;    // timeline out − timeline in
};

struct ClipRhythm {
    double head_silence_sec = 0;
    double tail_silence_sec = 0;
    double speech_coverage = 0;  // not rounded
    std::size_t speech_segments = 0;
    double head_trim_sec = 0;
    double tail_trim_sec = 0;
    std::string_view verdict;
};

// The silences, coverage and proposed trims of one clip; trims are
// proposed only for an audible clip with speech, and never leave less than
// 0.5 s of it.
ClipRhythm measure_speech(const ClipFacts& facts, std::span<const speech_segments::SpeechSegment> segments,
                          const CaptionGaps& gaps, const RhythmSettings& settings);

// The tool's body over read arguments: the result text, or the refusal.
runtime::Task<Result<std::string>> analyze_cut_rhythm(AnalyzeCutRhythmArgs args, platform::AppHandle* app,
                                                      std::shared_ptr<state::app::AppState> state, ToolCtx ctx);

// The dispatcher's runner: the argument text read strictly, then the body.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::rhythm

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::rhythm::AnalyzeCutRhythmArgs>
    : tavik::json::Record<tavik::commands::agent_tools::rhythm::AnalyzeCutRhythmArgs, "AnalyzeCutRhythmArgs"> {
    using A = tavik::commands::agent_tools::rhythm::AnalyzeCutRhythmArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_ids">(&A::clip_ids).with_default(),
        field<"use_selection">(&A::use_selection).with_default(),
        field<"target_tightening">(&A::target_tightening).with_default(),
        field<"protect_dialogue_ms">(&A::protect_dialogue_ms).with_default(),
        field<"_focus">(&A::focus).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::rhythm::AnalyzeCutRhythmArgs);

#pragma once
// look_at_sequence: stills of the active sequence as it exports (every
// visible video track with its transforms, crops, effects, captions and
// graphics), laid out as labelled contact sheets of at most ten frames and
// kept as pictures for the model. Without times it looks at the edit points
// of the visible video tracks, the first and the last frame.
//
//   auto frames = look_frames(grid, edit_points(sequence), args.times);
//   auto [sheets, per_sheet] = sheet_split(frames.frames.size());

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tools_graphics_preview_reference.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {
struct MltFrameGrid;
}
namespace tavik::commands::agent_tools::look_sheet {
struct Picture;
}

namespace tavik::commands::agent_tools::look_sequence {

// A call renders no more frames than this, and no sheet holds more than
// kSheetFrames of them.
inline constexpr std::size_t kMaxLookFrames = 30;
inline constexpr std::size_t kSheetFrames = 10;
inline constexpr std::uint32_t kLongestSide = 1280;

inline constexpr std::string_view kBasis =
    "the Program composite as it exports: every visible video track with its transforms, crops, effects, captions "
    "and graphics";

struct LookAtSequenceArgs {
    std::optional<std::vector<double>> times;
    std::optional<std::string> reference;
};

// The arguments; unknown keys ignored, a repeated key refused, the array form
// [times, reference] accepted. The reader's message on failure.
std::expected<LookAtSequenceArgs, std::string> read_args(std::string_view text);

// timeline_in and timeline_out in seconds of every item on every visible
// video track, track order then clip order; neither sorted nor deduplicated.
std::vector<double> edit_points(const types::Sequence& sequence);

struct LookFrames {
    std::vector<std::uint32_t> frames;  // ascending, distinct, at most kMaxLookFrames
    std::size_t total = 0;              // distinct frames before the cut
    friend bool operator==(const LookFrames&, const LookFrames&) = default;
};

// The finite given times when any, else the edit points with the first and
// the last frame added, placed on the grid, sorted, deduplicated and cut to
// kMaxLookFrames.
LookFrames look_frames(const mlt_engine::MltFrameGrid& grid, std::span<const double> edit_points,
                       const std::optional<std::vector<double>>& times);

// (sheets, frames per sheet) for n frames: m = max(1, ceil(n / 10)) sheets of
// k = max(1, ceil(n / m)), the last taking the rest.
std::pair<std::size_t, std::size_t> sheet_split(std::size_t n);

// "HH:MM:SS:FF" on the sequence's whole-frame rate, or "{:.2}s" when the
// rate is not a positive finite number.
std::string time_label(double seconds, double rate);

// The "timecodes" note; none for a rate that is not a positive finite
// number.
std::optional<std::string> timecodes_note(double rate);

// Internal "PNG encode failed: {}" when the encoder refuses.
Result<std::vector<std::uint8_t>> png(const look_sheet::Picture& picture);

// The frame scaled down (triangle filter) so that its longer side is at most
// kLongestSide; a smaller frame unchanged.
look_sheet::Picture fit_longest_side(look_sheet::Picture picture);

// "sequence", "moments", "basis", "frames" (each sheet kept for the model),
// "timecodes", and without times "edit_points" and "not_shown".
nlohmann::json summarize(const types::Sequence& sequence, std::span<const double> look_times, std::size_t total,
                         bool with_times, std::vector<std::vector<std::uint8_t>> sheets);

// The note under "pairs".
inline constexpr std::string_view kPairsNote =
    "Each tile: the reference at that second on the left, the sequence on the right, both fitted to one size. A "
    "different look \u2014 type, colour, material, a flat shape where it shows a picture, a part apart from what holds "
    "it \u2014 is a defect to fix, and a broken moment the worst: a frame empty or black where the reference shows "
    "something, words over words, something cut off or shrunk to nothing, a beat early or late, a still where the "
    "reference moves. Look 0.25 s apart through fast passages. A second row, when there is one, shows the region "
    "drawn small in close up in both: judge its edges, glow, texture and paint there.";

// One reference still as a tile input: the picture; none when it failed
// past the reference's last frame (its span known); any other failure is
// the call's ("the reference frame at {:.2} s did not render ({}); …").
Result<std::optional<tools_graphics_preview::Picture>> reference_tile(
    std::expected<tools_graphics_preview::Picture, std::string> still,
    const std::optional<tools_graphics_preview::ReferenceSpan>& span, double t);

// The reference's label: its file name, or the whole path without one.
std::string reference_label(std::string_view path);

// The dispatcher's entry.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::look_sequence

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::look_sequence::LookAtSequenceArgs>
    : tavik::json::Record<tavik::commands::agent_tools::look_sequence::LookAtSequenceArgs, "LookAtSequenceArgs"> {
    using T = tavik::commands::agent_tools::look_sequence::LookAtSequenceArgs;
    static constexpr auto fields = std::tuple{
        field<"times">(&T::times).with_default(),
        field<"reference">(&T::reference).with_default(),
    };
};

// Compiled once, in look_sequence.cpp.
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::look_sequence::LookAtSequenceArgs);

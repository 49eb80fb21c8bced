#pragma once
// The sequence frame grid: the exact rational rate of a sequence, its frame
// count, and where a program time lands on it. Everything that asks the
// render engine for "the frame at t" (captures, scrubbing, playback caching,
// agent tools) goes through here so that all of them agree.
//
//   auto grid = MltFrameGrid::from_sequence(sequence);        // 24000/1001, 240 frames
//   auto at = locate_program_time(sequence, 1.001);           // {index, seconds}, none past the end

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "preview/descriptor/descriptor_builder_type.hpp"
#include "preview/descriptor/frame_descriptor.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::mlt_engine {

struct MltFrameLocationError {
    enum class Kind : std::uint8_t { InvalidTime, InvalidFrameRate, NoFrames, TooManyFrames };
    Kind kind = Kind::NoFrames;
    double time = 0;           // InvalidTime
    std::uint32_t num = 0;     // InvalidFrameRate
    std::uint32_t den = 0;
    std::string to_string() const;
    friend bool operator==(const MltFrameLocationError&, const MltFrameLocationError&) = default;
};

// A location error, or the descriptor builder's error.
struct MltPreviewDescriptorError {
    std::variant<MltFrameLocationError, preview::descriptor::BuildError> error;
    std::string to_string() const;
};

struct MltFrameGrid {
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
    std::uint32_t frame_count = 1;  // at least 1

    static std::expected<MltFrameGrid, MltFrameLocationError> from_sequence(const types::Sequence& sequence);
    friend bool operator==(const MltFrameGrid&, const MltFrameGrid&) = default;
};

struct ProgramLocation {
    std::uint32_t index = 0;
    double seconds = 0;
    friend bool operator==(const ProgramLocation&, const ProgramLocation&) = default;
};

// Frames of the sequence at the rate: the latest clip end (and, with
// `include_captions`, caption cue of its active caption document) rounded
// half up, exactly.
std::expected<std::uint32_t, MltFrameLocationError> sequence_duration_frames(const types::Sequence& sequence,
                                                                             std::uint32_t rate_num,
                                                                             std::uint32_t rate_den,
                                                                             bool include_captions);

// The frame that holds `t` and its start, or none at or past the end (or for
// a sequence without frames).
std::expected<std::optional<ProgramLocation>, MltFrameLocationError> locate_program_time(
    const types::Sequence& sequence, double t);

struct MltProgramDescriptor {
    preview::descriptor::FrameDescriptor descriptor;
    double seconds = 0;
    std::optional<std::uint32_t> index;  // none beyond the grid
};

// The descriptor of the program at `t` snapped to the grid, or at exactly
// `t` beyond its end.
std::expected<MltProgramDescriptor, MltPreviewDescriptorError> build_mlt_program_descriptor(
    const types::Sequence& sequence, std::span<const types::MediaItem> media_items, std::uint64_t edit_version,
    bool effects, double t, const preview::descriptor::DescriptorBuilder& builder);

}  // namespace tavik::mlt_engine

#pragma once
// Mixed program audio of a compiled graph as interleaved 32-bit float
// chunks, one per MLT frame overlapping the range, handed to a callback.

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt::timeline {

struct AudioReadCursor;

struct AudioRenderOptions {
    double start_seconds = 0.0;
    double end_seconds = 0.0;  // exclusive
    std::uint32_t sample_rate = 48000;
    std::uint32_t channels = 2;
    // Set: the range is read exactly, never seeking past frame 0 (see
    // AudioReadCursor). Unset: the graph is sought to just before the range,
    // which is quick but, for a file producer, shifts the sound.
    AudioReadCursor* exact = nullptr;
};

// Where exact reading of one graph's sound stands. MLT's file producer
// delivers its sound late after a seek (over a second at one frame a
// second, tens of milliseconds for compressed sound at thirty), while sound
// read in order from frame 0 is exact. So an exact read goes on from where
// the last exact read of the same graph stopped when its range starts
// there or later, and otherwise decodes again from frame 0, dropping what
// precedes the range: reading a file's ranges in order costs one pass. The
// last frame read is held, so a range starting inside it goes on too.
// A cursor belongs to one graph and to reads at one rate and channel count.
struct AudioReadCursor {
    std::uint64_t next_frame = 0;
    std::int64_t held_start = 0;  // the held frame's first sample
    std::vector<float> held;      // its samples, interleaved
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};

struct AudioChunk {
    std::vector<float> samples;  // frames × channels, interleaved
    std::uint64_t offset = 0;    // per channel, from the range's first sample
    std::uint32_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};

struct AudioRenderSummary {
    std::uint64_t samples = 0;  // per channel
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t chunks = 0;  // saturating
};

// The callback's first error ends the render and is returned unchanged.
using AudioChunkCallback = std::function<std::expected<void, MltError>(AudioChunk)>;

namespace audio_render {

std::expected<void, MltError> validate_options(const AudioRenderOptions& options);
// seconds × rate rounded half away from zero.
std::expected<std::int64_t, MltError> seconds_to_sample(std::uint32_t sample_rate, double seconds);

}  // namespace audio_render

}  // namespace tavik::mlt::timeline

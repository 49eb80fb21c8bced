#pragma once
// Mixed program audio of a compiled graph as interleaved 32-bit float
// chunks, one per MLT frame overlapping the range, handed to a callback.

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt::timeline {

struct AudioRenderOptions {
    double start_seconds = 0.0;
    double end_seconds = 0.0;  // exclusive
    std::uint32_t sample_rate = 48000;
    std::uint32_t channels = 2;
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

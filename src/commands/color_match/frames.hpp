#pragma once
// Single frames of a sequence as the program shows them (every effect,
// grade and transition applied), as small RGB images for colour
// statistics. The renderer compiles a private copy of the sequence under a
// fresh id in the frame session's effects graph worker, so the preview
// monitors' graphs are never touched and two renderers never share a graph.
//
//   auto renderer = SequenceFrameRenderer::create(app, sequence, sequences, media);
//   auto rgb = renderer->render_rgb(12.5, 0.25);   // 480 × 270 × 3 bytes of a 1080p sequence
//
// Both calls block until the graph worker answers: run them on the blocking
// pool, never on the main thread or an asynchronous task.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "effect_filters/compile_options.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::color_match::frames {

class SequenceFrameRenderer {
public:
    // Compiles the copy; Internal "colour analysis graph failed to compile:
    // {error}" when the worker refuses it.
    static Result<SequenceFrameRenderer> create(platform::AppHandle* app, const types::Sequence& sequence,
                                                const std::vector<types::Sequence>& sequences,
                                                const std::vector<types::MediaItem>& media_items);

    // The frame shown at `seconds`, tightly packed RGB rows top down,
    // scaled by `scale` (see bgra_to_rgb_scaled). Internal "colour analysis
    // frame at {t}s was cancelled" or "… failed: {error}"; the renderer
    // stays usable for other times.
    Result<std::vector<std::uint8_t>> render_rgb(double seconds, double scale) const;

    const utils::Uuid& graph_key() const { return graph_key_; }

    // Captions off, effects on, full size: the picture the grade sees.
    static mlt_engine::compiler::MltCompileOptions compile_options();

private:
    SequenceFrameRenderer(platform::AppHandle* app, utils::Uuid graph_key)
        : app_(app), graph_key_(std::move(graph_key)) {}

    platform::AppHandle* app_;
    utils::Uuid graph_key_;
};

// The output size of a width × height frame scaled by `scale`: a finite
// scale above 0 and at most 1, else 1 (never enlarged); each side rounded,
// at least 1; 0 × 0 for an empty frame.
std::pair<std::uint32_t, std::uint32_t> rgb_scaled_size(std::uint32_t width, std::uint32_t height, double scale);

// BGRA pixels (rows `stride` bytes apart) as RGB at the scaled size, by
// nearest-neighbour sampling; alpha is dropped, and a pixel whose colour
// bytes lie past the buffer is skipped.
std::vector<std::uint8_t> bgra_to_rgb_scaled(const std::uint8_t* bgra, std::size_t length, std::uint32_t width,
                                             std::uint32_t height, std::uint64_t stride, double scale);

}  // namespace tavik::commands::color_match::frames

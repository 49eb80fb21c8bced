#pragma once
// Captions drawn by the HTML caption page, baked for exports and snapshots:
// the page is painted once per run of frames that show the same captions,
// each painting cropped to its visible pixels and written as an RGBA asset,
// and the runs become one extra video track of overlay clips placed exactly
// where the page drew them. Interactive previews show the page itself and
// get no track.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/compile_options.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/sequence.hpp"

namespace tavik::html_engine::captions {
struct CaptionFrameRequest;
}

namespace tavik::mlt_engine::compiler::html_captions {

// Pixels [x0, x1) × [y0, y1).
struct PixelBox {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    std::uint32_t width() const { return x1 - x0; }
    std::uint32_t height() const { return y1 - y0; }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// One request shown on `frame_count` consecutive frames from `first_frame`.
struct CaptionRun {
    std::uint32_t first_frame = 0;
    std::uint32_t frame_count = 0;
    std::size_t request = 0;  // index into the run list's requests
};

// The runs of equal consecutive requests over frames 0 .. frames − 1, each
// run's request appended to `requests`; a frame without a request shows no
// captions.
template <class Request, class RequestAt>
std::vector<CaptionRun> caption_runs(std::uint32_t frames, RequestAt&& request_at, std::vector<Request>& requests);

// Box of the pixels whose alpha is not 0 over the whole rows the buffer
// holds (at most `height`); none when nothing is visible.
std::optional<PixelBox> visible_box(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

// An odd width grows one column to the right when there is room, else to
// the left; rows alike.
PixelBox even_box(PixelBox box, std::uint32_t width, std::uint32_t height);

// The box's rows of the picture, each cut to the box's columns.
std::vector<std::uint8_t> crop_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width, const PixelBox& box);

// The overlay clip showing a crop at one source pixel per frame pixel.
mlt::timeline::ClipSpec crop_overlay(mlt::timeline::ClipSource source, const CaptionRun& run, const PixelBox& box,
                                     const RenderContext& context);

// None for nested, caption-less, audio-only or interactive compiles, and
// when no frame shows a visible caption.
CompileResult<std::optional<mlt::timeline::TrackSpec>> baked_track(const types::Sequence& sequence, bool nested,
                                                                   const MltCompileOptions& options,
                                                                   const RenderContext& context);

template <class Request, class RequestAt>
std::vector<CaptionRun> caption_runs(std::uint32_t frames, RequestAt&& request_at, std::vector<Request>& requests) {
    std::vector<CaptionRun> runs;
    for (std::uint32_t k = 0; k < frames; ++k) {
        std::optional<Request> request = request_at(k);
        if (!request) continue;
        if (!runs.empty()) {
            CaptionRun& last = runs.back();
            if (last.first_frame + last.frame_count == k && requests[last.request] == *request) {
                ++last.frame_count;
                continue;
            }
        }
        requests.push_back(std::move(*request));
        runs.push_back({k, 1, requests.size() - 1});
    }
    return runs;
}

}  // namespace tavik::mlt_engine::compiler::html_captions

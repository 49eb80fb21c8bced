#pragma once
// The captions of a sequence as the HTML caption page paints them: which
// captions are on screen at a frame, the JSON state the page script paints
// from, and the installed caption page. With no page installed every
// painting answers "not running" and callers use the text rasteriser.
//
//   auto request = frame_request(sequence, 30000, 1001, frame, 1920, 1080);
//   if (request) auto picture = paint(*request);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "html_composition/frames.hpp"
#include "types/clip/caption_clip.hpp"

namespace tavik::types {
struct Sequence;
}
namespace tavik::types::caption {
struct CaptionCue;
}

namespace tavik::html_engine::captions {

// What the page draws at one frame: the request text (JSON: font catalogue
// revision, picture size, the sequence's size and the captions shown) and
// the size of the picture to paint. Equal when all three are.
struct CaptionFrameRequest {
    std::string request;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const CaptionFrameRequest&, const CaptionFrameRequest&) = default;
};

// One caption to paint, with all its styling at this frame.
struct CaptionPaint {
    types::clip::CaptionClip clip;
    // Seconds since the caption started; 0 for a caption that does not
    // move, so its request is the same on every frame.
    double local = 0;
    friend bool operator==(const CaptionPaint&, const CaptionPaint&) = default;
};

// The frame index of v / s seconds at num / den frames per second: the
// nearest frame, halves up (also below zero); none when s × den is 0.
std::optional<std::int64_t> frame_index(std::int64_t v, std::uint32_t s, std::uint32_t num, std::uint32_t den);

// The captions shown at `frame`, in painting order: caption clips of the
// visible non-audio tracks, then the cues of the active caption document's
// active file, layer by layer (lower z_index first), each layer's cues by
// start time.
std::vector<CaptionPaint> captions_on_frame(const types::Sequence& sequence, std::uint32_t num, std::uint32_t den,
                                            std::int64_t frame);

// The page's request for these captions; none for no captions.
std::optional<CaptionFrameRequest> page_request(std::uint32_t sequence_width, std::uint32_t sequence_height,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::vector<CaptionPaint>& paints);

// page_request of the captions shown at `frame`.
std::optional<CaptionFrameRequest> computed_frame_request(const types::Sequence& sequence, std::uint32_t num,
                                                          std::uint32_t den, std::int64_t frame, std::uint32_t width,
                                                          std::uint32_t height);

// The frame split for a caption being dragged: `rest` is everything else,
// `held` only the held caption. When the held cue cannot be painted on its
// own (gone or edited since it was picked up) `rest` is the whole frame and
// `held_missing` is set.
struct ShownCaptions {
    std::optional<CaptionFrameRequest> rest;
    std::optional<CaptionFrameRequest> held;
    bool held_missing = false;
};
ShownCaptions shown_captions(const types::Sequence& sequence, std::uint32_t num, std::uint32_t den,
                             std::int64_t frame, std::uint32_t width, std::uint32_t height,
                             const types::caption::CaptionCue* held);

// The request at the earliest frame any caption shows; none without captions.
std::optional<CaptionFrameRequest> first_frame_request(const types::Sequence& sequence, std::uint32_t num,
                                                       std::uint32_t den, std::uint32_t width, std::uint32_t height);

class CaptionPage {
public:
    virtual ~CaptionPage() = default;
    // None when no caption shows at `frame`; the computed request unless a
    // page draws from requests of its own.
    virtual std::optional<CaptionFrameRequest> frame_request(const types::Sequence& sequence, std::uint32_t fps_num,
                                                             std::uint32_t fps_den, std::uint32_t frame,
                                                             std::uint32_t width, std::uint32_t height) {
        return computed_frame_request(sequence, fps_num, fps_den, frame, width, height);
    }
    // A premultiplied BGRA picture of the request's size.
    virtual html_composition_frames::FrameResult paint(const CaptionFrameRequest& request) = 0;
};

// The installed caption page, or none.
std::shared_ptr<CaptionPage> installed();
// Replaces the page for the whole process; none uninstalls.
void install(std::shared_ptr<CaptionPage> page);

// True when TAVIK_CAPTIONS_CORETEXT is unset and a caption page is installed.
bool engine_draws_captions();

// The installed page's request for one frame; the computed request
// without a page.
std::optional<CaptionFrameRequest> frame_request(const types::Sequence& sequence, std::uint32_t fps_num,
                                                 std::uint32_t fps_den, std::uint32_t frame, std::uint32_t width,
                                                 std::uint32_t height);

// The installed page's painting; EngineNotRunning without a page.
html_composition_frames::FrameResult paint(const CaptionFrameRequest& request);

}  // namespace tavik::html_engine::captions

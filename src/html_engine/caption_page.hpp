#pragma once
// The HTML caption page as the compiler sees it: whether one is installed,
// the request for one frame's captions, and the painting of a request. The
// page itself belongs to the engine host, which is not part of this build
// yet, so with nothing installed there are no requests and every painting
// answers "not running".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "html_composition/frames.hpp"

namespace tavik::types {
struct Sequence;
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

class CaptionPage {
public:
    virtual ~CaptionPage() = default;
    // None when no caption shows at `frame`.
    virtual std::optional<CaptionFrameRequest> frame_request(const types::Sequence& sequence, std::uint32_t fps_num,
                                                             std::uint32_t fps_den, std::uint32_t frame,
                                                             std::uint32_t width, std::uint32_t height) = 0;
    // A premultiplied BGRA picture of the request's size.
    virtual html_composition_frames::FrameResult paint(const CaptionFrameRequest& request) = 0;
};

// The installed caption page, or none.
std::shared_ptr<CaptionPage> installed();
// Replaces the page for the whole process; none uninstalls.
void install(std::shared_ptr<CaptionPage> page);

// True when TAVIK_CAPTIONS_CORETEXT is unset and a caption page is installed.
bool engine_draws_captions();

// The installed page's request for one frame; none without a page.
std::optional<CaptionFrameRequest> frame_request(const types::Sequence& sequence, std::uint32_t fps_num,
                                                 std::uint32_t fps_den, std::uint32_t frame, std::uint32_t width,
                                                 std::uint32_t height);

// The installed page's painting; EngineNotRunning without a page.
html_composition_frames::FrameResult paint(const CaptionFrameRequest& request);

}  // namespace tavik::html_engine::captions

#include "html_engine/caption_page.hpp"

#include <cstdlib>
#include <mutex>

namespace tavik::html_engine::captions {

namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<CaptionPage> page;
};

State& state() {
    static State value;
    return value;
}

}  // namespace

std::shared_ptr<CaptionPage> installed() {
    std::lock_guard lock(state().lock);
    return state().page;
}

void install(std::shared_ptr<CaptionPage> page) {
    std::lock_guard lock(state().lock);
    state().page = std::move(page);
}

bool engine_draws_captions() {
    // Any value of the switch, even an empty one, forces the text rasteriser.
    if (std::getenv("TAVIK_CAPTIONS_CORETEXT") != nullptr) return false;
    return installed() != nullptr;
}

std::optional<CaptionFrameRequest> frame_request(const types::Sequence& sequence, std::uint32_t fps_num,
                                                 std::uint32_t fps_den, std::uint32_t frame, std::uint32_t width,
                                                 std::uint32_t height) {
    auto page = installed();
    if (!page) return computed_frame_request(sequence, fps_num, fps_den, frame, width, height);
    return page->frame_request(sequence, fps_num, fps_den, frame, width, height);
}

html_composition_frames::FrameResult paint(const CaptionFrameRequest& request) {
    auto page = installed();
    if (!page) return std::unexpected(html_composition_frames::FrameRenderError::not_running());
    return page->paint(request);
}

}  // namespace tavik::html_engine::captions

#include "state/app/playback_domain.hpp"

namespace tavik::state::app {

namespace {
SharedAvDecoder decoder(std::shared_ptr<preview::AvFrameCache> cache, bool exact) {
    return std::make_shared<runtime::BlockingLocked<preview::AvDecoder>>(
        std::in_place, "av decoder", std::move(cache), exact);
}
}  // namespace

PlaybackDomain::PlaybackDomain() {
    const auto first_cache = preview::new_shared_frame_cache();
    frame_cache = preview::new_shared_frame_cache();
    decoders = {decoder(first_cache, false), decoder(first_cache, true), decoder(frame_cache, true),
                decoder(frame_cache, true)};
}

}  // namespace tavik::state::app

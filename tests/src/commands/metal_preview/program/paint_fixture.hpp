#pragma once
// A Program monitor on the fake view host, a window's application state and
// the scheduler requests the paint tests paint for.

#include <algorithm>
#include <memory>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::testing {

using Px = std::array<std::uint8_t, 4>;
inline constexpr Px kRed{0, 0, 255, 255};
inline constexpr Px kBlue{255, 0, 0, 255};
inline constexpr Px kGreen{0, 255, 0, 255};

inline std::shared_ptr<mlt::timeline::BgraFrame> solid_frame(std::uint32_t width, std::uint32_t height, Px px) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->bytes.buffer() = preview::testing::solid_bgra(width, height, px);
    frame->width = width;
    frame->height = height;
    frame->stride = std::uint64_t{width} * 4;
    return frame;
}

struct PaintFixture : preview::testing::RenderFixture {
    PaintFixture() : RenderFixture(8, 4) {}

    // A scrub request submitted to the Program scheduler: its id and flag.
    preview::SubmitOutcome submit(std::int64_t ticks = 0) {
        preview::PaintRequest request;
        request.descriptor.time_ticks = ticks + (++submitted);
        request.mode = preview::PreviewMode::scrub();
        return state->scheduler().submit(std::move(request));
    }
    std::uint64_t revision() const { return app_state->cache.sequence_version(); }
    std::uint64_t epoch() const { return app_state->cache.generation(); }
    void set_proxy_mode(bool on) {
        runtime::block_on([](std::shared_ptr<state::app::AppState> s, bool value) -> runtime::Task<void> {
            auto held = co_await s->playback.proxy_mode.lock();
            *held = value;
        }(app_state, on));
    }

    std::shared_ptr<state::app::AppState> app_state = state::app::AppState::create(types::ProjectState{}, 10);
    std::int64_t submitted = 0;
};

}  // namespace tavik::commands::metal_preview::program::testing

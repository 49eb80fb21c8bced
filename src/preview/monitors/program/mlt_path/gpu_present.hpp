#pragma once
// Program frames that stay on the GPU: a render wrote them into one of the
// Program monitor's present slots. This decides when such a frame may be
// presented straight from its slot (settling on the GPU), presents it under
// the scheduler's paint lock, and once the slot has been read back does the
// bookkeeping a CPU frame gets at once: same-graph memory, the scopes'
// presented frame and the frame cache.
//
//   if (settles_on_gpu(out_w, out_h, desc_w, desc_h)) settle = GpuSettle{...};
//   auto painted = co_await paint_gpu_frame_if_current(std::move(paint));
//
// On Linux the monitors draw in software and the preview core shares no
// textures with MLT, so it lends no slots and this path runs only where a
// slot allocator was given (tests).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "preview/monitors/program/mlt_path/same_graph.hpp"
#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/gpu_present_pool.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::metal_preview::program::mlt_path {

// TAVIK_GPU_SETTLE, read once: off only when it is exactly "0".
bool gpu_settle_enabled();
bool gpu_settle_enabled_value(const char* value);

// Whether a GPU-resident frame may be presented directly: with the switch
// on, when any size is 0 or the two sizes have the same aspect ratio.
bool settles_on_gpu(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                    std::uint32_t target_height);
bool settles_on_gpu_with(bool enabled, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                         std::uint32_t target_height);

// Fired once the read-back of a painted frame has been handled; closed
// without firing when the frame was not painted or the read-back dropped.
class SettleSignal {
public:
    enum class State : std::uint8_t { Pending, Fired, Closed };

    void fire() { finish(State::Fired); }
    void close() { finish(State::Closed); }
    State state() const { return state_.load(std::memory_order_acquire); }
    // Polls once a millisecond until fired or closed; false at the deadline
    // or when it closed. Never blocks a thread.
    runtime::Task<bool> wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    void finish(State to) {
        State pending = State::Pending;
        state_.compare_exchange_strong(pending, to, std::memory_order_acq_rel);
    }
    std::atomic<State> state_{State::Pending};
};

// Closes the signal when the last copy goes unfired, as a dropped read-back
// action must.
class SettleSender {
public:
    explicit SettleSender(std::shared_ptr<SettleSignal> signal);
    void fire() const { link_->signal->fire(); }

private:
    struct Link {
        explicit Link(std::shared_ptr<SettleSignal> s) : signal(std::move(s)) {}
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { signal->close(); }
        std::shared_ptr<SettleSignal> signal;
    };
    std::shared_ptr<Link> link_;
};

using SharedBgraFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

// How a settled frame reaches the frame cache: the store task of a painted
// frame (memory and disk; memory only once its request was cancelled) and
// of a superseded one. Both start detached work and return at once.
struct SettleStores {
    std::function<void(SharedBgraFrame)> store_frame;
    std::function<void(SharedBgraFrame)> store_superseded;
};

// What the GPU present keeps for the moment the slot has been read back.
struct GpuSettle {
    platform::AppHandle* app = nullptr;
    same_graph::SameGraphKey key;
    // The ticket's revision: what the frame is remembered at.
    std::uint64_t revision = 0;
    commands::mlt_frame::presented::PresentedIdentity presented;
    CacheStampPair stamp;
    std::optional<mlt_engine::MltFrameCacheKey> frame_key;
    bool store = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    SettleStores stores;
};

// The action the preview core calls with the read-back pixels: painted,
// it remembers the frame, publishes it for the scopes (unless another
// frame was published since `presented_generation`), fires `done` and
// stores it; not painted, it stores it as superseded and `done` closes.
tavik::preview::PixelCallback readback(GpuSettle settle, bool painted, std::uint64_t presented_generation,
                                SettleSender done);

// The frame in a Program present slot, and the request it answers.
struct GpuPaintRequest {
    state::app::AppState& app_state;
    tavik::preview::MetalPreviewState& preview;
    // The slot the frame lives in; held until the read-back is asked for.
    tavik::preview::GpuPresentLease lease;
    tavik::preview::GpuSlotFrame slot;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t request_id = 0;
    std::uint64_t paint_token = 0;
    bool proxy_mode = false;
    // The ticket's revision and the request's cache epoch.
    std::uint64_t revision = 0;
    std::uint64_t cache_epoch = 0;
    double frame_time = 0;
    commands::mlt_frame::presented::PresentedIdentity presented;
    // Present when the frame settles on the GPU.
    std::optional<GpuSettle> settle;
    // Writes the path's samples and trace line once painted ("mlt_render"
    // for a settled frame, "mlt_render_gpu" otherwise); may be empty.
    std::function<void(std::string_view path_label)> record;
};

// The closure the scheduler runs under its paint lock: records the
// presented generation into `generation`, presents the slot (with a scope
// read-back unless a settle follows) and answers whether it was presented.
// Error: PlaybackError "GPU-resident Program frame present failed: {}".
std::function<Result<bool>()> gpu_present_action(tavik::preview::MetalPreviewState& preview,
                                                 const tavik::preview::GpuPresentLease& lease,
                                                 const tavik::preview::GpuSlotFrame& slot, std::optional<double> time,
                                                 const commands::mlt_frame::presented::PresentedIdentity& presented,
                                                 bool settles, std::uint64_t& generation);

// Validates under the proxy-mode lock, presents through the scheduler,
// records the Program picture, asks for the read-back of a settling frame
// (waiting at most 100 ms for it while the scopes pull) and records the path.
runtime::Task<Result<bool>> paint_gpu_frame_if_current(GpuPaintRequest request);

}  // namespace tavik::commands::metal_preview::program::mlt_path

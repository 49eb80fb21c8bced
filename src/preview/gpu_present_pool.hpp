#pragma once
// Present slots of the Program monitor: textures a renderer writes a frame
// into and the monitor presents without the frame passing back through the
// caller. A render takes a lease on a free slot, waits until the pool's
// completion event reaches the lease's `wait_value` before writing, writes,
// signals its own event and hands back a `GpuSlotFrame`; the monitor waits for
// that event, samples the slot and signals completion, so the next writer of
// the slot knows the monitor is done with it. Dropping a lease frees the slot
// and wakes anyone waiting for one.
//
// Slots need a device whose textures the renderer can share. The software
// back end has none, so without a `SlotAllocator` (tests give one) every
// acquire answers Unavailable and callers keep their CPU path.
//
//   if (auto lease = state.acquire_gpu_present_lease(1920, 1080)) { … write lease->texture … }

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "preview/display_color_space.hpp"
#include "preview/gpu/texture.hpp"

namespace tavik::preview {

// A value that only grows, signalled on one side and waited for on the
// other: the software form of a shared GPU event.
class SoftwareEvent {
public:
    void signal(std::uint64_t value);
    std::uint64_t signaled_value() const;
    // True once the value reached `value`; false at the deadline.
    bool wait_until(std::uint64_t value, std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t value_ = 0;  // guarded by mutex_
};

struct SharedSlot {
    std::shared_ptr<gpu::Texture> texture;  // "tavik shared program frame"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Makes slot textures on a device the renderer shares.
class SlotAllocator {
public:
    virtual ~SlotAllocator() = default;
    // None for an empty size or when the device cannot make the texture.
    virtual std::optional<SharedSlot> create(std::uint32_t width, std::uint32_t height) = 0;
};

// A slot allocator over plain software textures; `fail_after` creations
// succeed before every later one fails (tests of failed allocation).
class SoftwareSlotAllocator final : public SlotAllocator {
public:
    std::optional<SharedSlot> create(std::uint32_t width, std::uint32_t height) override;
    std::atomic<std::uint64_t> fail_after{UINT64_MAX};
    std::atomic<std::uint64_t> created{0};
};

// Every freed lease adds one to the generation and wakes all waiters.
struct LeaseAvailability {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t generation = 0;  // guarded by mutex

    void release();
    std::uint64_t read();
};

// The frame a renderer hands back after writing a slot.
struct GpuSlotFrame {
    std::int64_t time_value = 0;
    std::shared_ptr<SoftwareEvent> event;  // the renderer's; none: nothing was written
    std::uint64_t signal_value = 0;        // the event reaches it once the frame is written
    std::uint32_t tick_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    DisplayColorSpace color_space = DisplayColorSpace::Rec709;
};

// The exclusive right to write one slot; frees it when dropped, from any
// thread, without the preview's lock.
class GpuPresentLease {
public:
    GpuPresentLease(std::shared_ptr<std::atomic<bool>> busy, std::shared_ptr<SharedSlot> slot,
                    std::shared_ptr<SoftwareEvent> event, std::shared_ptr<LeaseAvailability> availability);
    GpuPresentLease(GpuPresentLease&&) noexcept = default;
    GpuPresentLease& operator=(GpuPresentLease&&) noexcept;
    GpuPresentLease(const GpuPresentLease&) = delete;
    GpuPresentLease& operator=(const GpuPresentLease&) = delete;
    ~GpuPresentLease();

    std::size_t index = 0;
    std::uint64_t slot_id = 0;
    std::uint64_t pool_id = 0;
    std::uint64_t adapter_luid = 0;
    std::uint64_t wait_value = 0;  // write only once `event` reached it
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // The texture to write, and the pool's completion event.
    const std::shared_ptr<gpu::Texture>& texture() const { return slot_->texture; }
    const std::shared_ptr<SoftwareEvent>& event() const { return event_; }
    // Keeps the slot's texture and the event alive past the pool.
    std::shared_ptr<const void> keep_alive() const;

private:
    void free();

    std::shared_ptr<std::atomic<bool>> busy_;
    std::shared_ptr<SharedSlot> slot_;
    std::shared_ptr<SoftwareEvent> event_;
    std::shared_ptr<LeaseAvailability> availability_;
};

struct LeaseUnavailable {};
struct LeaseBusy {
    std::uint64_t generation = 0;  // read before the slots were looked at
    std::shared_ptr<LeaseAvailability> availability;
};
struct LeaseStopped {
    bool still_current = false;
};
using AcquireOutcome = std::variant<GpuPresentLease, LeaseUnavailable, LeaseBusy>;
using AcquireUntilOutcome = std::variant<GpuPresentLease, LeaseUnavailable, LeaseStopped>;

// Acquires until a lease, Unavailable, the deadline or the request going
// stale; waits for freed leases without holding any lock of the preview.
AcquireUntilOutcome acquire_until(const std::function<AcquireOutcome()>& acquire,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& is_current);

struct ReadbackPixels {
    std::vector<std::uint8_t> bgra;  // rows of `stride` bytes
    std::uint32_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t time_value = 0;
    std::uint32_t tick_id = 0;
    DisplayColorSpace color_space = DisplayColorSpace::Rec709;
};
// Called at most once; dropped uncalled on every path that delivers nothing.
using PixelCallback = std::move_only_function<void(ReadbackPixels)>;

// A read-back's staging rows: width × 4 rounded up to 256 bytes.
std::uint64_t readback_row_pitch(std::uint32_t width);

// The threads that finish read-backs off the caller's thread; finished ones
// are joined at the next start, the rest when this goes.
class ReadbackThreads {
public:
    ~ReadbackThreads();
    void start(std::function<void()> work);
    // Waits for every read-back started so far (tests).
    void join_all();

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Running> running_;  // guarded by mutex_
};

// Copies a slot into padded staging rows now and delivers tight BGRA rows
// to `callback` from a read-back thread.
void read_back_slot(ReadbackThreads& threads, const gpu::Texture& slot, const GpuSlotFrame& frame,
                    PixelCallback callback);

struct PoolSlot {
    std::shared_ptr<SharedSlot> slot;
    std::shared_ptr<std::atomic<bool>> busy;
    std::uint64_t id = 0;
    std::uint64_t done_signal = 0;  // the completion value after the last present of this slot
};

class GpuPresentPool {
public:
    explicit GpuPresentPool(std::shared_ptr<SlotAllocator> allocator);

    // The slot's texture once the renderer's event reached the frame's value;
    // none for a stale lease, a frame without event, or a renderer that never
    // finished writing.
    std::optional<gpu::TextureView> wait_for(std::size_t index, std::uint64_t slot_id, const GpuSlotFrame& frame);
    // After the commands that read the slot: signals completion.
    void release_after_submitted(std::size_t index, std::uint64_t slot_id);
    // The slot's texture while the lease still names it.
    std::shared_ptr<gpu::Texture> slot_texture(std::size_t index, std::uint64_t slot_id) const;
    // Present submissions not yet finished.
    std::uint64_t pending() const;

    std::vector<PoolSlot> slots;
    std::shared_ptr<SlotAllocator> allocator;
    std::shared_ptr<SoftwareEvent> completion = std::make_shared<SoftwareEvent>();
    bool signalling_enabled = true;
    std::uint64_t signal_counter = 0;
    std::map<const SoftwareEvent*, std::shared_ptr<SoftwareEvent>> fences;
    std::shared_ptr<LeaseAvailability> availability = std::make_shared<LeaseAvailability>();
    std::uint64_t adapter_luid = 0;
    std::uint64_t id = 0;
};

// The pool field: never created, tried and unavailable, or present.
struct PoolUnavailable {};
using PresentPoolField = std::variant<std::monostate, PoolUnavailable, GpuPresentPool>;

// Slot sizes and pool ids share one process-wide counter starting at 1.
std::uint64_t next_present_id();

// TAVIK_GPU_PRESENT is exactly "0": leases are off; read once.
bool gpu_present_disabled();
bool gpu_present_disabled_value(const char* value);

// How long the monitor waits for a renderer's event before giving up the frame.
inline constexpr std::chrono::milliseconds kRenderFenceTimeout{1000};

}  // namespace tavik::preview

#include "preview/gpu_present_pool.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "preview/scrub_diag.hpp"

namespace tavik::preview {

void SoftwareEvent::signal(std::uint64_t value) {
    {
        std::lock_guard lock(mutex_);
        value_ = std::max(value_, value);
    }
    changed_.notify_all();
}

std::uint64_t SoftwareEvent::signaled_value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

bool SoftwareEvent::wait_until(std::uint64_t value, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return value_ >= value; });
}

std::optional<SharedSlot> SoftwareSlotAllocator::create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    if (created.load() >= fail_after.load()) return std::nullopt;
    created.fetch_add(1);
    return SharedSlot{gpu::Texture::make("tavik shared program frame", width, height), width, height};
}

void LeaseAvailability::release() {
    {
        std::lock_guard lock(mutex);
        ++generation;
    }
    changed.notify_all();
}

std::uint64_t LeaseAvailability::read() {
    std::lock_guard lock(mutex);
    return generation;
}

GpuPresentLease::GpuPresentLease(std::shared_ptr<std::atomic<bool>> busy, std::shared_ptr<SharedSlot> slot,
                                 std::shared_ptr<SoftwareEvent> event,
                                 std::shared_ptr<LeaseAvailability> availability)
    : busy_(std::move(busy)), slot_(std::move(slot)), event_(std::move(event)), availability_(std::move(availability)) {}

GpuPresentLease& GpuPresentLease::operator=(GpuPresentLease&& other) noexcept {
    if (this != &other) {
        free();
        index = other.index;
        slot_id = other.slot_id;
        pool_id = other.pool_id;
        adapter_luid = other.adapter_luid;
        wait_value = other.wait_value;
        width = other.width;
        height = other.height;
        busy_ = std::move(other.busy_);
        slot_ = std::move(other.slot_);
        event_ = std::move(other.event_);
        availability_ = std::move(other.availability_);
    }
    return *this;
}

GpuPresentLease::~GpuPresentLease() { free(); }

void GpuPresentLease::free() {
    // A moved-from lease owns nothing.
    if (!busy_) return;
    busy_->store(false, std::memory_order_seq_cst);
    if (availability_) availability_->release();
    busy_.reset();
    availability_.reset();
}

std::shared_ptr<const void> GpuPresentLease::keep_alive() const {
    struct Held {
        std::shared_ptr<SharedSlot> slot;
        std::shared_ptr<SoftwareEvent> event;
    };
    return std::make_shared<const Held>(Held{slot_, event_});
}

AcquireUntilOutcome acquire_until(const std::function<AcquireOutcome()>& acquire,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& is_current) {
    if (!is_current()) return LeaseStopped{false};
    while (true) {
        AcquireOutcome outcome = acquire();
        if (auto* lease = std::get_if<GpuPresentLease>(&outcome)) return std::move(*lease);
        if (std::holds_alternative<LeaseUnavailable>(outcome)) return LeaseUnavailable{};
        auto& busy = std::get<LeaseBusy>(outcome);
        bool changed = false;
        {
            std::unique_lock lock(busy.availability->mutex);
            changed = busy.availability->changed.wait_until(
                lock, deadline, [&] { return busy.availability->generation != busy.generation; });
        }
        if (!changed) return LeaseStopped{is_current()};
        if (!is_current()) return LeaseStopped{false};
    }
}

std::uint64_t readback_row_pitch(std::uint32_t width) {
    const std::uint64_t row = std::uint64_t{width} * 4;
    return (row + 255) / 256 * 256;
}

ReadbackThreads::~ReadbackThreads() { join_all(); }

void ReadbackThreads::start(std::function<void()> work) {
    std::vector<Running> finished;
    {
        std::lock_guard lock(mutex_);
        auto done_first = std::partition(running_.begin(), running_.end(),
                                         [](const Running& r) { return !r.done->load(std::memory_order_acquire); });
        std::move(done_first, running_.end(), std::back_inserter(finished));
        running_.erase(done_first, running_.end());
        auto done = std::make_shared<std::atomic<bool>>(false);
        running_.push_back({std::thread([work = std::move(work), done] {
                                work();
                                done->store(true, std::memory_order_release);
                            }),
                            done});
    }
    for (Running& r : finished) r.thread.join();
}

void ReadbackThreads::join_all() {
    std::vector<Running> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(running_);
    }
    for (Running& r : all) r.thread.join();
}

void read_back_slot(ReadbackThreads& threads, const gpu::Texture& slot, const GpuSlotFrame& frame,
                    PixelCallback callback) {
    const std::uint32_t width = slot.width;
    const std::uint32_t height = slot.height;
    const std::uint64_t pitch = readback_row_pitch(width);
    const std::size_t row = std::size_t{width} * 4;
    // The copy the device would make into a mappable buffer, rows padded.
    auto staging = std::make_shared<std::vector<std::uint8_t>>(pitch * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(staging->data() + y * pitch, slot.bgra.data() + y * row, row);
    }
    ReadbackPixels pixels;
    pixels.stride = static_cast<std::uint32_t>(row);
    pixels.width = width;
    pixels.height = height;
    pixels.time_value = frame.time_value;
    pixels.tick_id = frame.tick_id;
    pixels.color_space = frame.color_space;
    auto shared_callback = std::make_shared<PixelCallback>(std::move(callback));
    threads.start([staging, pitch, row, pixels = std::move(pixels), shared_callback]() mutable {
        pixels.bgra.resize(row * pixels.height);
        // Slots already hold BGRA: the tight rows are the padded rows cut short.
        for (std::uint32_t y = 0; y < pixels.height; ++y) {
            std::memcpy(pixels.bgra.data() + y * row, staging->data() + y * pitch, row);
        }
        if (*shared_callback) (*shared_callback)(std::move(pixels));
    });
}

GpuPresentPool::GpuPresentPool(std::shared_ptr<SlotAllocator> slot_allocator)
    : allocator(std::move(slot_allocator)), id(next_present_id()) {}

std::optional<gpu::TextureView> GpuPresentPool::wait_for(std::size_t index, std::uint64_t slot_id,
                                                         const GpuSlotFrame& frame) {
    if (index >= slots.size() || slots[index].id != slot_id || !frame.event) return std::nullopt;
    auto& fence = fences[frame.event.get()];
    if (!fence) fence = frame.event;
    // The software queue waits on the CPU; a renderer that never signals
    // costs one frame, not the monitor.
    if (!fence->wait_until(frame.signal_value, std::chrono::steady_clock::now() + kRenderFenceTimeout)) {
        return std::nullopt;
    }
    return gpu::TextureView(slots[index].slot->texture);
}

void GpuPresentPool::release_after_submitted(std::size_t index, std::uint64_t slot_id) {
    if (signal_counter == std::numeric_limits<std::uint64_t>::max() || !signalling_enabled) return;
    const std::uint64_t value = signal_counter + 1;
    // Presents are finished when they return: the event is reached at once.
    completion->signal(value);
    signal_counter = value;
    if (scrub_diag_enabled()) scrub_diag::write_diagnostic(fmt::format("present_fence done_signal={}", value));
    if (index < slots.size() && slots[index].id == slot_id) slots[index].done_signal = value;
}

std::shared_ptr<gpu::Texture> GpuPresentPool::slot_texture(std::size_t index, std::uint64_t slot_id) const {
    if (index >= slots.size() || slots[index].id != slot_id) return nullptr;
    return slots[index].slot->texture;
}

std::uint64_t GpuPresentPool::pending() const {
    if (!signalling_enabled) return 0;
    const std::uint64_t signaled = completion->signaled_value();
    return signal_counter > signaled ? signal_counter - signaled : 0;
}

std::uint64_t next_present_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

bool gpu_present_disabled_value(const char* value) { return value != nullptr && std::strcmp(value, "0") == 0; }

bool gpu_present_disabled() {
    static const bool off = gpu_present_disabled_value(std::getenv("TAVIK_GPU_PRESENT"));
    return off;
}

}  // namespace tavik::preview

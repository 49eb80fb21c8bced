#pragma once
// The preview's drawing device. Monitors are drawn by the CPU, so the
// device is never lost by itself; `raise_device_lost` stands in for the
// driver's report so that detection and recovery can be exercised.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::preview::gpu {

enum class DeviceLostReason {
    Unknown,
    Destroyed,  // the application dropped the device itself
};

class SoftwareDevice {
public:
    // The largest 2-D texture side the device allocates.
    static constexpr std::uint32_t kMaxTextureDimension2d = 16384;

    using LostCallback = std::function<void(DeviceLostReason, std::string_view message)>;
    using ErrorHandler = std::function<void(std::string_view message)>;

    void set_device_lost_callback(LostCallback callback);
    void set_uncaptured_error_handler(ErrorHandler handler);

    // What the driver would report; the callbacks run on the calling thread.
    void raise_device_lost(DeviceLostReason reason, std::string_view message);
    void raise_uncaptured_error(std::string_view message);

    // Buffer mappings complete asynchronously, in the next poll, like a
    // driver's: `done(true)` on success. `fail_next_maps` makes the next
    // n requested mappings report failure (a test hook).
    void request_map(std::function<void(bool ok)> done);
    void poll();
    void fail_next_maps(int n);
    // While held, polls complete no mapping (the GPU is still copying).
    void hold_maps(bool held);

private:
    std::vector<std::function<void(bool)>> pending_maps_;  // guarded by mutex_
    int failing_maps_ = 0;                                  // guarded by mutex_
    bool maps_held_ = false;                                // guarded by mutex_
    std::mutex mutex_;
    LostCallback lost_;     // guarded by mutex_
    ErrorHandler errors_;   // guarded by mutex_
};

}  // namespace tavik::preview::gpu

#include "preview/gpu/software_device.hpp"

#include <algorithm>

namespace tavik::preview::gpu {

void SoftwareDevice::set_device_lost_callback(LostCallback callback) {
    std::lock_guard lock(mutex_);
    lost_ = std::move(callback);
}

void SoftwareDevice::set_uncaptured_error_handler(ErrorHandler handler) {
    std::lock_guard lock(mutex_);
    errors_ = std::move(handler);
}

void SoftwareDevice::raise_device_lost(DeviceLostReason reason, std::string_view message) {
    LostCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = lost_;
    }
    if (callback) callback(reason, message);
}

void SoftwareDevice::raise_uncaptured_error(std::string_view message) {
    ErrorHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = errors_;
    }
    if (handler) handler(message);
}

void SoftwareDevice::request_map(std::function<void(bool)> done) {
    std::lock_guard lock(mutex_);
    pending_maps_.push_back(std::move(done));
}

void SoftwareDevice::poll() {
    std::vector<std::function<void(bool)>> done;
    int failing = 0;
    {
        std::lock_guard lock(mutex_);
        if (maps_held_) return;
        done.swap(pending_maps_);
        failing = failing_maps_;
        failing_maps_ = std::max(0, failing_maps_ - static_cast<int>(done.size()));
    }
    for (auto& d : done) d(failing-- <= 0);
}

void SoftwareDevice::hold_maps(bool held) {
    std::lock_guard lock(mutex_);
    maps_held_ = held;
}

void SoftwareDevice::fail_next_maps(int n) {
    std::lock_guard lock(mutex_);
    failing_maps_ = n;
}

}  // namespace tavik::preview::gpu

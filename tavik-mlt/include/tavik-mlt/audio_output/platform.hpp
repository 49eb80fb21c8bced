#pragma once
// Watching the system's default audio output: one device check answers the
// current device and whether change notifications are arriving; a change
// notification reaches the coordinator as a DeviceChanged command.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavik::mlt {

struct OutputDeviceSnapshot {
    // The default output device's identity while it exists.
    std::optional<std::string> device;
    // Every notification the watch needs is registered; while false the
    // coordinator polls.
    bool listening = false;
    friend bool operator==(const OutputDeviceSnapshot&, const OutputDeviceSnapshot&) = default;
};

class OutputDeviceObserver {
public:
    virtual ~OutputDeviceObserver() = default;
    virtual OutputDeviceSnapshot snapshot() = 0;
};

// Called (on any thread) when the watched device may have changed.
using DeviceChangedNotice = std::function<void()>;

// Creates the observer of the coordinator: with recovery off one that never
// reports a device or a change, else the sound server's.
using DeviceObserverFactory =
    std::function<std::unique_ptr<OutputDeviceObserver>(DeviceChangedNotice notice, bool recovery_on)>;

namespace platform {

// Recovery off: no device, always "listening", no notifications.
class NoDeviceEvents final : public OutputDeviceObserver {
public:
    OutputDeviceSnapshot snapshot() override { return {std::nullopt, true}; }
};

std::unique_ptr<OutputDeviceObserver> create(DeviceChangedNotice notice, bool recovery_on);

}  // namespace platform

}  // namespace tavik::mlt

#include "tavik-mlt/audio_output/platform.hpp"

#include "tavik-mlt/src/audio_output/platform/pulse.hpp"

namespace tavik::mlt::platform {

std::unique_ptr<OutputDeviceObserver> create(DeviceChangedNotice notice, bool recovery_on) {
    if (!recovery_on) return std::make_unique<NoDeviceEvents>();
    return std::make_unique<PulseDeviceObserver>(std::move(notice));
}

}  // namespace tavik::mlt::platform

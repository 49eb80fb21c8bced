#pragma once
// The default output device as the sound server (PulseAudio, or PipeWire's
// PulseAudio service) reports it: the default sink's name while that sink
// exists. Server and sink changes arrive as notifications; without a server
// the observer is not listening, and every device check tries to connect.

#include <memory>

#include "tavik-mlt/audio_output/platform.hpp"

namespace tavik::mlt::platform {

class PulseDeviceObserver final : public OutputDeviceObserver {
public:
    explicit PulseDeviceObserver(DeviceChangedNotice notice);
    ~PulseDeviceObserver() override;
    PulseDeviceObserver(const PulseDeviceObserver&) = delete;
    PulseDeviceObserver& operator=(const PulseDeviceObserver&) = delete;

    OutputDeviceSnapshot snapshot() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavik::mlt::platform

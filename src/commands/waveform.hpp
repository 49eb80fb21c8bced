#pragma once
// Registers the waveform command, extract_audio_waveform (declared in audio/waveform.hpp).

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::waveform {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::waveform

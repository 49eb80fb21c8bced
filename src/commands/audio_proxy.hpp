#pragma once
// Registers extract_audio_pcm (audio/audio_proxy.hpp) and the stream scheme's check of audio proxies.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::audio_proxy {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::audio_proxy

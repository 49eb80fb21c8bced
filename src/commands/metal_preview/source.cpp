#include "commands/metal_preview/source.hpp"

#include "ipc/bind.hpp"

namespace tavik::commands::metal_preview::source {

SourcePlaybackCapabilities get_source_playback_capabilities() { return {}; }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "get_source_playback_capabilities",
                             &get_source_playback_capabilities);
}

}  // namespace tavik::commands::metal_preview::source

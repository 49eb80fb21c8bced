#pragma once
// What the source monitor's page may leave to the back end.

#include "error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::metal_preview::source {

// The back end plays the source monitor's audio and drives its meter.
struct SourcePlaybackCapabilities {
    bool backend_owns_audio = true;
    bool backend_owns_meter = true;
};

SourcePlaybackCapabilities get_source_playback_capabilities();

// Binds get_source_playback_capabilities.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::source

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::source::SourcePlaybackCapabilities>
    : tavik::json::Record<tavik::commands::metal_preview::source::SourcePlaybackCapabilities,
                          "SourcePlaybackCapabilities"> {
    using T = tavik::commands::metal_preview::source::SourcePlaybackCapabilities;
    static constexpr auto fields = std::tuple{
        field<"backendOwnsAudio">(&T::backend_owns_audio),
        field<"backendOwnsMeter">(&T::backend_owns_meter),
    };
};

#pragma once
// The page's numbered surface snapshots: which monitors it wants shown,
// whether a modal layer covers them, which one fills the screen and under
// which layout epoch geometry is measured. The core shows or hides the
// monitors of editor windows by it and refuses geometry of an older layout;
// geometry that waited for this epoch is applied right after.
//
//   sync_monitor_surface_state(app, state, {.program_intent = true, .seq = 5, .epoch = 2});

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::surface_sync {

inline constexpr std::string_view kPictureLostEvent = "tavik:native-preview-picture-lost";

// The payload of kPictureLostEvent: "program" or "source".
struct PictureLostPayload {
    std::string monitor;
};

struct SurfaceSnapshot {
    bool program_intent = false;
    bool source_intent = false;
    bool modal_mask = false;
    std::optional<std::string> fullscreen;  // "program", "source" or none
    std::uint64_t seq = 0;
    std::uint64_t epoch = 0;
};

// Tells every window's page that a monitor lost its picture: first Program,
// then Source, one event per set flag.
void emit_picture_lost(platform::AppHandle& app, bool program, bool source);

// Refuses a fullscreen text other than "program" or "source" ("unknown
// fullscreen monitor: {}") without consuming the number; otherwise posts the
// snapshot and answers without waiting for it.
std::expected<void, std::string> sync_monitor_surface_state(platform::AppHandle& app,
                                                            std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                                            SurfaceSnapshot snapshot);

// Binds sync_monitor_surface_state.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::surface_sync

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::surface_sync::PictureLostPayload>
    : tavik::json::Record<tavik::commands::metal_preview::surface_sync::PictureLostPayload, "PictureLostPayload"> {
    using T = tavik::commands::metal_preview::surface_sync::PictureLostPayload;
    static constexpr auto fields = std::tuple{field<"monitor">(&T::monitor)};
};

// Compiled once, in surface_sync.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::surface_sync::PictureLostPayload);

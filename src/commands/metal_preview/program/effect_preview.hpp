#pragma once
// The Effect Controls panel's still of the Program frame: the sequence's
// frame at a time, rendered with every effect at full size, reduced to one
// of the panel's preview scales and answered as PNG bytes. The monitors are
// not involved and nothing is kept between calls.
//
//   auto png = co_await render_effect_preview_frame(app, "7c1e…", 2.0, 0.25);
//   auto look = co_await render_effect_preview_frame(app, "7c1e…", 2.0, 0.25, EffectOnClip{clip, "Mosaic"});

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "commands/metal_preview/program/effect_preview_input.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::metal_preview::program::effect_preview {

struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

// The exact preview scale (1, 1/2, 1/4 or 1/8) a requested scale stands
// for: within the double epsilon of one of them; absent means 1.
std::optional<double> preview_scale(std::optional<double> requested);

// The square-pixel size of a frame at a preview scale: pixel aspect ×
// width × scale by scale × height, each rounded half away from zero and at
// least 1. PlaybackError "invalid Effect Controls preview geometry or scale
// {}; expected Full, 1/2, 1/4, or 1/8" for any other scale, a pixel aspect
// that is not finite and positive, an empty frame or an output wider than
// 32 bits hold.
Result<PreviewSize> preview_size(std::uint32_t width, std::uint32_t height, double pixel_aspect,
                                 std::optional<double> scale);

// The PNG bytes of the frame at `time_secs`. PlaybackError "invalid
// sequence_id: {}" before any render for an id that is no UUID; the frame
// capture's errors unchanged. With `effect`, the frame of a copy of the
// sequence with that effect added to the clip (the effect browser's look at
// an effect before it is applied); the project is not touched, and the
// edit's refusal is answered before any render.
runtime::Task<Result<std::vector<std::uint8_t>>> render_effect_preview_frame(
    platform::AppHandle* app, std::string sequence_id, double time_secs, std::optional<double> scale,
    std::optional<EffectOnClip> effect = std::nullopt);

// Binds render_effect_preview_frame; its reply is the PNG bytes as a JSON
// array of numbers. `clipId` and `effectType`, given together, name the
// effect to preview.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::program::effect_preview

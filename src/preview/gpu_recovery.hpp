#pragma once
// Coming back from a lost preview device: the monitors' GPU objects are torn
// down while everything that describes the monitors is kept (`LostPreview`),
// then rebuilt on a fresh device, retried until a device comes back. The
// page learns of the return through "tavik:native-preview-restored".
//
// A loss reported by a device watch calls the shared callback built by
// `recovery_notify`; it starts one thread "preview-gpu-recovery" that posts
// one attempt at a time to the main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "preview/preview_error.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {

enum class GpuRecovery : std::uint8_t { Restored = 0, NothingToRecover = 1, RetryLater = 2 };

inline constexpr std::string_view kPreviewRestoredEvent = "tavik:native-preview-restored";

struct PreviewRestored {
    std::uint32_t attempts = 0;  // the attempt that succeeded, from 1
    std::uint64_t recovered_in_ms = 0;
    friend bool operator==(const PreviewRestored&, const PreviewRestored&) = default;
};

// A monitor as it was: where it stood, in which window, its surface's size.
struct MonitorPlan {
    std::optional<PreviewBounds> bounds;
    std::string label;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

// What survives the loss of the inner state; no device or widget object.
struct LostPreview {
    MonitorPlan program;
    std::optional<MonitorPlan> source;
    WindowHostRegistry window_hosts;
    std::optional<DragOverlaySpec> program_drag_overlay;
    std::optional<std::uint64_t> spatial_activation;
};

// Drops the surfaces, views, device and caches; keeps the rest.
LostPreview release(MetalPreviewInner inner);

// Rebuilds all or nothing; on failure the plan comes back with the error.
std::expected<MetalPreviewInner, std::pair<LostPreview, MetalPreviewError>> restore(
    LostPreview lost, std::shared_ptr<const std::function<void()>> on_device_lost);

// The pause after failed attempt `attempt` (from 1): 250 ms up to the 39th,
// 2 s from the 40th on.
std::chrono::milliseconds retry_delay(std::uint32_t attempt);

using RecoverySleep = std::function<void(std::chrono::milliseconds)>;

// The shared device-lost callback. A call while a recovery thread runs does
// nothing; `sleep` stands in for the pauses (tests).
std::shared_ptr<const std::function<void()>> recovery_notify(platform::AppHandle& app, RecoverySleep sleep = {});

// Whether a recovery thread runs (process-wide).
bool recovery_running();

}  // namespace tavik::preview

template <>
struct tavik::json::Codec<tavik::preview::PreviewRestored>
    : tavik::json::Record<tavik::preview::PreviewRestored, "PreviewRestored"> {
    using T = tavik::preview::PreviewRestored;
    static constexpr auto fields = std::tuple{field<"attempts">(&T::attempts),
                                              field<"recoveredInMs">(&T::recovered_in_ms)};
};

// Compiled once, in gpu_recovery.cpp.
TAVIK_JSON_EXTERN(tavik::preview::PreviewRestored);

#pragma once
// Noticing a lost preview device: the device's own report, and a present
// that fails because the device went away underneath it. The loss is
// marked once and reported once, and a present racing a loss answers the
// device-lost error instead of bringing the application down.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "preview/preview_error.hpp"

namespace tavik::preview::gpu {

class SoftwareDevice;

// Installs the device-lost callback and the uncaptured-error handler.
void watch_device(SoftwareDevice& device, std::shared_ptr<std::atomic<bool>> device_lost,
                  std::shared_ptr<const std::function<void()>> on_device_lost);

// How this back end's present reports a lost device: this first line, then
// a line "Parent device is lost".
inline constexpr std::string_view kPresentValidationPrefix = "Validation Error in software surface present";
inline constexpr std::string_view kParentDeviceLost = "Parent device is lost";

// The text of a present failed by a lost device, as the surface raises it.
std::string present_device_loss_report();

// Whether a failure text raised during a present is a device loss.
bool is_present_device_loss(std::string_view payload);

// True while this thread is inside a present; the panic hook stays silent
// for a device loss raised there.
bool in_present_loss_boundary();

// Runs one present inside the boundary. A device-loss failure becomes the
// device-lost error (logged at warn); any other failure propagates.
std::expected<void, MetalPreviewError> present_within_loss_boundary(const std::function<void()>& present);

}  // namespace tavik::preview::gpu

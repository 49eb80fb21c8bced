#include "preview/gpu/gpu_loss.hpp"

#include <cassert>
#include <exception>
#include <string>
#include <utility>

#include "preview/gpu/software_device.hpp"
#include "utils/log.hpp"

namespace tavik::preview::gpu {

namespace {

constexpr std::string_view kTarget = "tavik_app_lib::preview::gpu_loss";

thread_local bool present_loss_boundary = false;

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

void watch_device(SoftwareDevice& device, std::shared_ptr<std::atomic<bool>> device_lost,
                  std::shared_ptr<const std::function<void()>> on_device_lost) {
    device.set_device_lost_callback([device_lost, on_device_lost](DeviceLostReason reason, std::string_view message) {
        if (reason == DeviceLostReason::Destroyed) return;
        if (device_lost->exchange(true, std::memory_order_acq_rel)) return;
        log::error(kTarget, "preview GPU device lost", {{"message", std::string(message)}});
        if (on_device_lost && *on_device_lost) (*on_device_lost)();
    });
    device.set_uncaptured_error_handler([device_lost](std::string_view message) {
        // A lost device produces a stream of these.
        if (device_lost->load(std::memory_order_acquire)) return;
        // Every size and format is checked before use: this is a fault in
        // our own drawing calls, not something input can cause.
        log::error(kTarget, "preview GPU error", {{"message", std::string(message)}});
        assert(false && "uncaptured preview GPU error");
    });
}

std::string present_device_loss_report() {
    return std::string(kPresentValidationPrefix) + "\n    " + std::string(kParentDeviceLost) + "\n";
}

bool is_present_device_loss(std::string_view payload) {
    if (!payload.starts_with(kPresentValidationPrefix)) return false;
    std::string_view rest = payload;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (trimmed(rest.substr(0, end)) == kParentDeviceLost) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

bool in_present_loss_boundary() { return present_loss_boundary; }

std::expected<void, MetalPreviewError> present_within_loss_boundary(const std::function<void()>& present) {
    struct Boundary {
        bool saved = std::exchange(present_loss_boundary, true);
        ~Boundary() { present_loss_boundary = saved; }
    } boundary;
    try {
        present();
    } catch (const std::exception& failure) {
        if (!is_present_device_loss(failure.what())) throw;
        log::warn(kTarget, "preview present raced with GPU device loss; recovery will repaint");
        return std::unexpected(MetalPreviewError::device_lost());
    }
    return {};
}

}  // namespace tavik::preview::gpu

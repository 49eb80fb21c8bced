#include "preview/gpu/software_surface.hpp"

#include <stdexcept>

#include "preview/gpu/gpu_loss.hpp"

namespace tavik::preview::gpu {

void SoftwareSurface::set_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void SoftwareSurface::configure(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    for (auto& b : buffers_) b = Texture::make("monitor-back-buffer", width, height);
    next_ = 0;
}

std::optional<std::shared_ptr<Texture>> SoftwareSurface::acquire(std::string& cause) {
    std::lock_guard lock(mutex_);
    if (acquire_failure_) {
        cause = *acquire_failure_;
        return std::nullopt;
    }
    if (!buffers_[0]) {
        cause = "surface not configured";
        return std::nullopt;
    }
    const std::size_t k = next_;
    next_ = (next_ + 1) % kBackBuffers;
    return buffers_[k];
}

void SoftwareSurface::present(const std::shared_ptr<Texture>& drawable) {
    Sink sink;
    {
        std::lock_guard lock(mutex_);
        if (lose_device_on_present_) throw std::runtime_error(present_device_loss_report());
        sink = sink_;
    }
    if (sink) sink(drawable);
}

void SoftwareSurface::fail_presents_with_device_loss(bool on) {
    std::lock_guard lock(mutex_);
    lose_device_on_present_ = on;
}

void SoftwareSurface::fail_acquire(std::optional<std::string> cause) {
    std::lock_guard lock(mutex_);
    acquire_failure_ = std::move(cause);
}

}  // namespace tavik::preview::gpu

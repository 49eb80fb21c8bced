#pragma once
// A monitor's presentation surface in software: three back buffers drawn in
// turn; a present hands the drawn buffer to the sink (the monitor's widget),
// which copies what it shows before it returns, since the buffer is drawn
// over two presents later.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "preview/gpu/texture.hpp"

namespace tavik::preview::gpu {

class SoftwareSurface {
public:
    static constexpr std::size_t kBackBuffers = 3;
    using Sink = std::function<void(const TextureView& frame)>;

    void set_sink(Sink sink);
    // Sizes the back buffers; their contents are undefined until drawn.
    void configure(std::uint32_t width, std::uint32_t height);

    // The next back buffer, or the cause when none can be had.
    std::optional<std::shared_ptr<Texture>> acquire(std::string& cause);
    void present(const std::shared_ptr<Texture>& drawable);

    // A present that raises what this back end raises for a lost device
    // (a test hook standing in for the driver).
    void fail_presents_with_device_loss(bool on);
    // Acquisitions fail with `cause` while set (a test hook).
    void fail_acquire(std::optional<std::string> cause);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    std::mutex mutex_;
    std::array<std::shared_ptr<Texture>, kBackBuffers> buffers_;  // guarded by mutex_
    std::size_t next_ = 0;                                      // guarded by mutex_
    Sink sink_;                                                 // guarded by mutex_
    bool lose_device_on_present_ = false;                       // guarded by mutex_
    std::optional<std::string> acquire_failure_;                // guarded by mutex_
    std::uint32_t width_ = 1;
    std::uint32_t height_ = 1;
};

}  // namespace tavik::preview::gpu

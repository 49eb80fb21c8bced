#include "tavik-mlt/frame_source.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "utils/utf8.hpp"

namespace tavik::mlt {

namespace {

struct Hook {
    std::shared_mutex lock;
    std::shared_ptr<const FrameRenderer> renderer;
};

Hook& hook() {
    static Hook instance;
    return instance;
}

}  // namespace

void set_frame_renderer(std::optional<FrameRenderer> renderer) {
    auto installed =
        renderer ? std::make_shared<const FrameRenderer>(std::move(*renderer)) : nullptr;
    const std::unique_lock guard(hook().lock);
    hook().renderer = std::move(installed);
}

bool frame_renderer_installed() {
    const std::shared_lock guard(hook().lock);
    return hook().renderer != nullptr;
}

extern "C" std::int32_t tavik_host_render_frame(void* /*user_data*/, const char* identifier,
                                                std::uint8_t* buffer, std::int32_t width,
                                                std::int32_t height, double seconds) {
    if (width < 0 || height < 0 || buffer == nullptr || identifier == nullptr ||
        !std::isfinite(seconds)) {
        return 1;
    }
    const std::string name = utils::lossy_utf8(identifier);
    std::shared_ptr<const FrameRenderer> renderer;
    {
        const std::shared_lock guard(hook().lock);
        renderer = hook().renderer;
    }
    if (!renderer) return 1;
    const auto length = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    const bool painted =
        (*renderer)(name, std::span<std::uint8_t>(buffer, static_cast<std::size_t>(length)), width,
                    height, seconds);
    return painted ? 0 : 1;
}

const HostFrameSource& host_frame_source() {
    static const HostFrameSource source{&tavik_host_render_frame, nullptr};
    return source;
}

}  // namespace tavik::mlt

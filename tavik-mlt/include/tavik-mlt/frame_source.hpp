#pragma once
// The process-wide hook through which the module's host-frames producer
// asks the application to paint a frame. The HTML engine host installs the
// painter at start-up and removes it at shutdown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tavik::mlt {

// Paints `width` × `height` RGBA pixels for the frame named by `identifier`
// at `seconds`; true when it painted the buffer.
using FrameRenderer = std::function<bool(std::string_view identifier, std::span<std::uint8_t> rgba,
                                         std::int32_t width, std::int32_t height, double seconds)>;

// Replaces the installed painter; none uninstalls it.
void set_frame_renderer(std::optional<FrameRenderer> renderer);
bool frame_renderer_installed();

// The C-callable entry handed to `tavik.frames`: 0 when the installed
// painter painted the buffer, 1 in every other case.
extern "C" std::int32_t tavik_host_render_frame(void* user_data, const char* identifier,
                                                std::uint8_t* buffer, std::int32_t width,
                                                std::int32_t height, double seconds);

// The record `tavik.frames` reads from its "tavik.frame_source" data
// property: the entry above and a null user-data pointer. Lives for the
// process.
struct HostFrameSource {
    std::int32_t (*callback)(void*, const char*, std::uint8_t*, std::int32_t, std::int32_t, double);
    void* user_data;
};
const HostFrameSource& host_frame_source();

}  // namespace tavik::mlt

#include "preview/preview_error.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace tavik::preview {
namespace {

using E = MetalPreviewError;

// Every kind's message as the page receives it; the carried text follows the
// fixed words directly, an empty one leaving the trailing blank in place.
TEST(MetalPreviewError, MessagesPerKind) {
    const struct {
        MetalPreviewError error;
        const char* message;
    } cases[] = {
        {E::window_handle(""), "failed to get window handle: "},
        {E::window_handle("null content view"), "failed to get window handle: null content view"},
        {E::unsupported_platform(), "unsupported platform \u2014 Metal preview requires macOS"},
        {E::metal_layer("x"), "failed to create Metal layer: x"},
        {E::surface_creation("unknown fullscreen monitor"),
         "failed to create software surface: unknown fullscreen monitor"},
        {E::no_adapter(), "failed to get software adapter"},
        {E::device_request("busy"), "failed to get software device: busy"},
        {E::lock_poisoned(), "internal lock poisoned"},
        {E::surface_texture("outdated"), "surface texture error: outdated"},
        {E::device_lost(), "preview GPU device lost"},
        {E::gpu_slots_unavailable(), "GPU playback slots did not become available before the startup deadline"},
        {E::capture_map("m"), "capture buffer map failed: m"},
        {E::capture_png("p"), "capture PNG encode failed: p"},
        {E::not_initialized(), "metal preview not yet initialized"},
        {E::text_rasterization("t"), "text rasterization failed: t"},
        {E::graphics_rasterization("g"), "graphics rasterization failed: g"},
        {E::decode_cancelled("copy"), "decode cancelled at copy"},
        {E::overlay_frame_not_ready(), "program overlay frame not ready"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.message);
        std::ostringstream shown;
        shown << c.error;
        EXPECT_EQ(shown.str(), c.message);
    }
}

}  // namespace
}  // namespace tavik::preview

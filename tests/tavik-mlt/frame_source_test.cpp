#include "tavik-mlt/frame_source.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt {
namespace {

TEST(FrameSource, CallsTheInstalledPainterThroughTheCEntry) {
    set_frame_renderer(std::nullopt);
    std::vector<std::uint8_t> buffer(2 * 3 * 4);
    const HostFrameSource& source = host_frame_source();
    EXPECT_EQ(source.user_data, nullptr);
    EXPECT_FALSE(frame_renderer_installed());
    EXPECT_EQ(source.callback(nullptr, "card", buffer.data(), 2, 3, 0.5), 1);

    std::string seen;
    std::size_t length = 0;
    set_frame_renderer([&](std::string_view id, std::span<std::uint8_t> rgba, std::int32_t,
                           std::int32_t, double seconds) {
        seen = std::string(id) + "@" + std::to_string(seconds);
        length = rgba.size();
        rgba[0] = 9;
        return id != "refuse";
    });
    EXPECT_TRUE(frame_renderer_installed());
    EXPECT_EQ(source.callback(nullptr, "card\xff", buffer.data(), 2, 3, 0.5), 0);
    EXPECT_EQ(seen, "card\xEF\xBF\xBD@0.500000");
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(source.callback(nullptr, "refuse", buffer.data(), 2, 3, 0.5), 1);

    // Bad arguments never reach the painter.
    seen.clear();
    EXPECT_EQ(source.callback(nullptr, "x", buffer.data(), -1, 3, 0.5), 1);
    EXPECT_EQ(source.callback(nullptr, "x", nullptr, 2, 3, 0.5), 1);
    EXPECT_EQ(source.callback(nullptr, nullptr, buffer.data(), 2, 3, 0.5), 1);
    EXPECT_EQ(source.callback(nullptr, "x", buffer.data(), 2, 3, NAN), 1);
    EXPECT_TRUE(seen.empty());

    set_frame_renderer(std::nullopt);
    EXPECT_FALSE(frame_renderer_installed());
}

}  // namespace
}  // namespace tavik::mlt

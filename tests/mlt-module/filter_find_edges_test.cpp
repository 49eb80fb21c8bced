#include "mlt-module/support/still_fixture.hpp"

#include <string>

namespace tavik::module::test {
namespace {

using FindEdgesFilter = StillFixture;

// The L1 Sobel picture written out for geq, whose pixel reads clamp to the
// image as the kernel's neighbours do (nearest: its bilinear reads mix the
// last two columns).
std::string edge_expression(char c, double blend) {
    auto at = [c](const char* dx, const char* dy) { return std::string(1, c) + "(X" + dx + ",Y" + dy + ")"; };
    const std::string gx = "(" + at("+1", "-1") + "+2*" + at("+1", "+0") + "+" + at("+1", "+1") + "-" + at("-1", "-1") +
                           "-2*" + at("-1", "+0") + "-" + at("-1", "+1") + ")";
    const std::string gy = "(" + at("-1", "+1") + "+2*" + at("+0", "+1") + "+" + at("+1", "+1") + "-" + at("-1", "-1") +
                           "-2*" + at("+0", "-1") + "-" + at("+1", "-1") + ")";
    const std::string edge = "max(255-abs" + gx + "-abs" + gy + ",0)";
    return edge + "*(1-" + std::to_string(blend) + ")+" + at("+0", "+0") + "*" + std::to_string(blend);
}

TEST_F(FindEdgesFilter, MatchesTheSobelPictureFromGeq) {
    for (double blend : {0.0, 0.25}) {
        const RgbaImage ours = through("tavik.find_edges", {{"blend", std::to_string(blend)}});
        const RgbaImage peer = through("avfilter.geq", {{"av.r", edge_expression('r', blend)},
                                                        {"av.g", edge_expression('g', blend)},
                                                        {"av.b", edge_expression('b', blend)},
                                                        {"av.interpolation", "nearest"}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        EXPECT_LE(max_rgb_difference(ours, peer), 1) << blend;
    }
}

TEST_F(FindEdgesFilter, BlendOnePassesThroughAndOutOfRangeFails) {
    EXPECT_EQ(through("tavik.find_edges", {{"blend", "1"}}).pixels, source().pixels);
    for (const char* blend : {"1.5", "nan", "-0.1"}) {
        EXPECT_EQ(status_of("tavik.find_edges", {{"blend", blend}}), 1) << blend;
    }
}

} // namespace
} // namespace tavik::module::test

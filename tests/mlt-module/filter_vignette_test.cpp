#include "mlt-module/support/still_fixture.hpp"

namespace tavik::module::test {
namespace {

using VignetteFilter = StillFixture;

TEST_F(VignetteFilter, MatchesTheOpticalVignetteAtTheSameAngle) {
    // amount -1, midpoint 0.4, feather 0: angle pi/5, the peer's default.
    const RgbaImage ours =
        through("tavik.vignette", {{"amount", "-1"}, {"midpoint", "0.4"}, {"feather", "0"}, {"roundness", "0"}});
    const RgbaImage peer = through("avfilter.vignette", {{"av.dither", "0"}});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    EXPECT_GE(psnr_rgb(ours, peer), 30.0);
    EXPECT_NE(ours.pixels, source().pixels);
}

TEST_F(VignetteFilter, ChangedParametersRebuildTheCachedMap) {
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", source_.c_str());
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.vignette", nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "amount", -0.8);
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    const RgbaImage first = fetch_rgba(producer, 0);
    mlt_properties_set_double(properties, "feather", 1.0);
    const RgbaImage second = fetch_rgba(producer, 0);
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    EXPECT_NE(first.pixels, second.pixels);
    EXPECT_EQ(second.pixels,
              through("tavik.vignette", {{"amount", "-0.8"}, {"feather", "1"}}).pixels);
    EXPECT_EQ(through("tavik.vignette", {{"amount", "0"}}).pixels, source().pixels);
}

} // namespace
} // namespace tavik::module::test

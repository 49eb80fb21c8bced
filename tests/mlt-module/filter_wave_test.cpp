#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"

namespace tavik::module::test {
namespace {

using WaveFilter = StillFixture;

TEST_F(WaveFilter, MatchesItsGoldenPicture) {
    const RgbaImage out = through("tavik.wave", {{"amplitude", "6.5"}, {"frequency", "1.5"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "wave_6.5_1.5"), "");
}

TEST_F(WaveFilter, ZeroAmplitudePassesThroughAndBadSettingsFail) {
    EXPECT_EQ(through("tavik.wave", {{"amplitude", "0"}}).pixels, source().pixels);
    EXPECT_EQ(status_of("tavik.wave", {{"amplitude", "300"}}), 1);
    EXPECT_EQ(status_of("tavik.wave", {{"frequency", "0"}}), 1);
}

} // namespace
} // namespace tavik::module::test

// What the print of a multicam does not show exactly: the unbounded end of
// an angle's range, and the words that stand for no audio angle.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "taviklang/parser/blocks.hpp"

namespace taviklang::parser {
namespace {

using namespace taviklang::ast;

TEST(MulticamReader, AngleRangesAndAudioWords) {
    auto file = parse(R"(multicam m {
        audio: video
        angle a { available_in: 2s }
        angle b { available_out: 10s }
        angle c { }
        cuts { [0s -> 1s] a audio: video color { brightness: 0.5 } }
    })");
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    const MulticamBlock& m = file->multicams[0];
    EXPECT_FALSE(m.audio.has_value());
    ASSERT_TRUE(m.angles[0].available_range.has_value());
    EXPECT_EQ(m.angles[0].available_range->in, Duration::from_rational(2, 1));
    EXPECT_EQ(m.angles[0].available_range->out.time,
              Time::from_rational(std::numeric_limits<std::int64_t>::max(), 300300));
    EXPECT_EQ(m.angles[1].available_range->in, Duration::from_rational(0, 1));
    EXPECT_EQ(m.angles[1].available_range->out, Duration::from_rational(10, 1));
    EXPECT_FALSE(m.angles[2].available_range.has_value());
    EXPECT_EQ(m.cuts[0].audio_angle, std::optional<std::string>("video"));
    // A cut's own grade is kept, not dropped.
    EXPECT_EQ(m.cuts[0].color.brightness, AnimatableValue<double>::fixed(0.5));
}

}  // namespace
}  // namespace taviklang::parser

// Text motion beyond the reference table: an empty motion stays a present
// {}, the sorted keys of a value tree, equality of durations, the debug
// text, and round trips of generated motions.

#include <cmath>

#include "src/types/clip/text_records_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

using E = TextMotionEffect;
using U = TextMotionUnit;

TEST(TextMotion, EmptyMotionIsWrittenAsEmptyObjectEverywhere) {
    const TextMotion empty;
    EXPECT_EQ(json::to_text(empty).value(), "{}");
    EXPECT_EQ(json::to_pretty_text(empty).value(), "{}");
    EXPECT_EQ(json::to_value(empty).value(), nlohmann::json::object());
    EXPECT_EQ(json::from_text<TextMotion>(R"({"enter":null,"exit":null})").value(), empty);
}

TEST(TextMotion, ValueTreeSortsKeys) {
    TextMotion m;
    m.exit = TextMotionStep{E::Fade, U::Whole, std::nullopt};
    m.enter = TextMotionStep{E::Pop, U::Char, 0.25};
    m.emphasis = TextMotionStep{E::Pulse, U::Word, 2.0};
    EXPECT_EQ(json::to_text(m).value(),
              R"({"enter":{"effect":"pop","unit":"char","duration":0.25},)"
              R"("emphasis":{"effect":"pulse","unit":"word","duration":2.0},)"
              R"("exit":{"effect":"fade","unit":"whole"}})");
    EXPECT_EQ(json::to_canonical_json(json::to_value(m).value()).value(),
              R"({"emphasis":{"duration":2.0,"effect":"pulse","unit":"word"},)"
              R"("enter":{"duration":0.25,"effect":"pop","unit":"char"},)"
              R"("exit":{"effect":"fade","unit":"whole"}})");
}

TEST(TextMotion, EqualityOfDurations) {
    const TextMotionStep no_duration{E::Fade, U::Whole, std::nullopt};
    // The painter shows these alike; the records still differ.
    EXPECT_NE(no_duration, (TextMotionStep{E::Fade, U::Whole, 0.5}));
    EXPECT_EQ((TextMotionStep{E::Fade, U::Whole, 0.0}), (TextMotionStep{E::Fade, U::Whole, -0.0}));
    EXPECT_NE((TextMotionStep{E::Wave, U::Word, std::nan("")}),
              (TextMotionStep{E::Wave, U::Word, std::nan("")}));
    EXPECT_NE((TextMotion{no_duration, std::nullopt, std::nullopt}),
              (TextMotion{std::nullopt, std::nullopt, no_duration}));
    EXPECT_EQ(TextMotion{}, TextMotion{});
}

TEST(TextMotion, DebugText) {
    const TextMotion m{TextMotionStep{E::Typewriter, U::Char, 1.5}, std::nullopt,
                       TextMotionStep{E::Fade, U::Whole, std::nullopt}};
    EXPECT_EQ(to_debug_string(m),
              "TextMotion { enter: Some(TextMotionStep { effect: Typewriter, unit: Char, "
              "duration: Some(1.5) }), emphasis: None, exit: Some(TextMotionStep { effect: Fade, "
              "unit: Whole, duration: None }) }");
    EXPECT_EQ(debug_name(E::Spotlight), "Spotlight");
    EXPECT_EQ(debug_name(U::Word), "Word");
}

TEST(TextMotion, GeneratedMotionsRoundTrip) {
    Gen g(7);
    for (int i = 0; i < 300; ++i) expect_round_trip(make_motion(g));
}

}  // namespace
}  // namespace tavik::types::clip::testing

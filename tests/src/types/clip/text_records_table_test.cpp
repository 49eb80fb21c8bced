// The styling, motion and pin records against the reference table: every
// family of reading error (missing against null, duplicates, unknown
// variants, whole-number literals, array form, tag position) with its exact
// text and position, from text and from value trees, and what is written
// back.

#include "src/types/clip/record_table.hpp"

namespace tavik::types::clip::testing {
namespace {

TEST(TextRecordsTable, MatchesReference) {
    const std::map<std::string, Routes> types{
        {"TextStroke", routes<TextStroke>()},
        {"TextShadow", routes<TextShadow>()},
        {"TextBackground", routes<TextBackground>()},
        {"TextStyle", routes<TextStyle>()},
        {"StrokeList", routes<std::vector<TextStroke>>()},
        {"TextMotionStep", routes<TextMotionStep>()},
        {"TextMotion", routes<TextMotion>()},
        {"ResponsivePinReference", routes<ResponsivePinReference>()},
        {"ResponsivePin", routes<ResponsivePin>()},
        {"PinList", routes<std::vector<ResponsivePin>>()},
        {"Probe", routes<Probe>()},
    };
    EXPECT_EQ(replay(types), load_rows().size()) << "a row names a type this test does not know";
}

}  // namespace
}  // namespace tavik::types::clip::testing

#include "edit/three_point.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavik::commands::edit::three_point {
namespace {

using types::Time;
using R = ThreePointRule;

Time s(std::int64_t num, std::uint32_t den = 1) { return Time::from_rational(num, den); }

struct Marks {
    std::optional<Time> si, so, pi, po;
    Time playhead = s(50);
    Time duration = s(10);
    double fps = 30;
};

ThreePointMarks marks(const Marks& m) { return {m.si, m.so, m.pi, m.po, m.playhead, m.duration, m.fps}; }

TEST(ThreePoint, RulesAndClamps) {
    const struct {
        const char* name;
        Marks marks;
        std::optional<ThreePointPlacement> expected;
    } cases[] = {
        {"source range and program in", {s(2), s(5), s(10), {}}, {{s(10), s(2), s(5), R::ProgramInAnchor}}},
        {"source range and program out", {s(2), s(5), {}, s(10)}, {{s(7), s(2), s(5), R::Backtiming}}},
        {"backtiming before the start skips material", {s(2), s(5), {}, s(1)}, {{s(0), s(4), s(5), R::Backtiming}}},
        {"four marks within half a frame", {s(2), s(5), s(10), s(1301, 100)}, {{s(10), s(2), s(5), R::ProgramInAnchor}}},
        {"four marks further apart: the program wins", {s(2), s(5), s(10), s(131, 10)},
         {{s(10), s(2), s(51, 10), R::FourPointProgramPriority}}},
        {"source range only", {s(2), s(5), {}, {}}, {{s(50), s(2), s(5), R::PlayheadFallback}}},
        {"source in and program range", {s(2), {}, s(10), s(13)}, {{s(10), s(2), s(5), R::SourceInProgramRange}}},
        {"source out and program range", {{}, s(8), s(10), s(13)}, {{s(10), s(5), s(8), R::SourceOutProgramRange}}},
        {"source out longer than what is before it", {{}, s(2), s(10), s(13)},
         {{s(10), s(0), s(2), R::SourceOutProgramRange}}},
        {"program range on short media", {{}, {}, s(10), s(14), s(50), s(3)},
         {{s(10), s(0), s(3), R::ProgramRangeFromStart}}},
        {"program in only", {{}, {}, s(10), {}}, {{s(10), s(0), s(10), R::PlayheadFallback}}},
        {"program in and source in", {s(4), {}, s(10), {}}, {{s(10), s(4), s(10), R::PlayheadFallback}}},
        {"program out without program in plays no part", {{}, s(4), {}, s(20)}, {{s(50), s(0), s(4), R::PlayheadFallback}}},
        {"nothing set", {}, {{s(50), s(0), s(10), R::PlayheadFallback}}},
        {"source in past the media end", {s(6), {}, {}, {}, s(0), s(5)}, std::nullopt},
        {"inverted source range", {s(5), s(2), s(10), {}}, std::nullopt},
        {"media of no length", {s(0), s(1), s(10), {}, s(0), s(0)}, std::nullopt},
        {"media of negative length", {{}, {}, {}, {}, s(0), s(-1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_three_point(marks(c.marks)), c.expected);
    }
}

TEST(ThreePoint, TheFourMarkToleranceIsHalfAFrameOrAMicrosecondWithoutARate) {
    // SD = 3 s, PD = 3 s + d.
    const auto rule = [](Time pd_extra, double fps) {
        Marks m{s(2), s(5), s(10), s(13) + pd_extra};
        m.fps = fps;
        return resolve_three_point(marks(m))->rule;
    };
    EXPECT_EQ(rule(s(1, 100), 30), R::ProgramInAnchor);  // 10 ms < 1/60 s
    EXPECT_EQ(rule(s(1, 50), 30), R::FourPointProgramPriority);
    EXPECT_EQ(rule(s(1, 100), 0), R::FourPointProgramPriority);
    EXPECT_EQ(rule(s(1, 10000000), 0), R::ProgramInAnchor);
}

TEST(ThreePoint, ExactTimesStayExact) {
    // Frames at 30000/1001: the placement keeps the fractions.
    Marks m{s(1001, 30000), s(5005, 30000), {}, s(10010, 30000)};
    const auto placed = resolve_three_point(marks(m));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->timeline_in, s(6006, 30000));
    EXPECT_EQ(placed->timeline_in.den, 5000u);  // reduced
}

TEST(ThreePoint, MarksReadFromAnObjectOrASevenValueArray) {
    auto object = tavik::json::from_text<ThreePointMarks>(
        R"({"source_in":{"num":2,"den":1},"source_out":null,"playhead":{"num":0,"den":1},)"
        R"("media_duration":{"num":10,"den":1},"fps":25})");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(object->source_in, s(2));
    EXPECT_FALSE(object->source_out);
    EXPECT_EQ(object->fps, 25);

    auto array = tavik::json::from_text<ThreePointMarks>(
        R"([null,{"num":3,"den":1},null,null,{"num":1,"den":1},{"num":10,"den":1},29.97])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->source_out, s(3));
    EXPECT_EQ(array->playhead, s(1));

    EXPECT_FALSE(
        tavik::json::from_text<ThreePointMarks>(R"([null,null,null,null,{"num":1,"den":1},{"num":10,"den":1}])"));
    const auto missing = tavik::json::from_text<ThreePointMarks>(R"({"playhead":{"num":0,"den":1},"fps":25})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("missing field `media_duration`"), std::string::npos)
        << missing.error().to_string();
}

TEST(ThreePoint, ThePlacementIsWrittenInKeyOrderWithTheRuleName) {
    const ThreePointPlacement p{s(7), s(2), s(5), R::Backtiming};
    EXPECT_EQ(*tavik::json::to_text(p),
              R"({"timeline_in":{"num":7,"den":1},"source_in":{"num":2,"den":1},"source_out":{"num":5,"den":1},)"
              R"("rule":"backtiming"})");
}

}  // namespace
}  // namespace tavik::commands::edit::three_point

// Transitions and audio crossfades: reading against the reference table,
// the keys written, equality and debug text.

#include "types/transition.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "record_gen.hpp"
#include "record_table.hpp"

namespace tavik::types {
namespace {

using testing::outcomes_of;

const utils::Uuid kId = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

TEST(TransitionRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"TransitionType", outcomes_of<TransitionType>()},
        {"TransitionAlign", outcomes_of<TransitionAlign>()},
        {"TransitionDirection", outcomes_of<TransitionDirection>()},
        {"CrossfadeCurve", outcomes_of<CrossfadeCurve>()},
        {"Transition", outcomes_of<Transition>()},
        {"OptionalTransition", outcomes_of<std::optional<Transition>>()},
        {"AudioCrossfade", outcomes_of<AudioCrossfade>()},
    };
    EXPECT_GT(testing::check_table("transition_cases.jsonl", types), 0u);
}

Transition dissolve() { return Transition{kId, TransitionType::Dissolve, Time{1, 2}, TransitionAlign::Center, {}, {}}; }

TEST(TransitionRecords, EveryKindIsWrittenUnderItsOwnName) {
    const auto& kinds = json::Codec<TransitionType>::variants;
    ASSERT_EQ(kinds.size(), 26u);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].value), i) << "declaration order";
        EXPECT_EQ(*json::to_text(kinds[i].value), "\"" + std::string(kinds[i].name) + "\"");
        EXPECT_EQ(to_debug_string(kinds[i].value), kinds[i].name);
        EXPECT_EQ(*json::from_text<TransitionType>("{\"" + std::string(kinds[i].name) + "\":null}"), kinds[i].value);
    }
}

TEST(TransitionRecords, UnsetDirectionAndFeatherAreLeftOut) {
    EXPECT_EQ(*json::to_text(dissolve()),
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","transition_type":"Dissolve",)"
              R"("duration":{"num":1,"den":2},"alignment":"Center"})");
    Transition wipe = dissolve();
    wipe.transition_type = TransitionType::Wipe;
    wipe.feather = 0.0;
    EXPECT_EQ(json::to_text(wipe)->substr(json::to_text(wipe)->find("\"alignment\"")),
              R"("alignment":"Center","feather":0.0})");
    EXPECT_EQ(*json::to_pretty_text(AudioCrossfade{Time{1, 30}, CrossfadeCurve::EqualPower}),
              "{\n  \"duration\": {\n    \"num\": 1,\n    \"den\": 30\n  },\n  \"curve\": \"EqualPower\"\n}");
}

// A NaN feather would be written as null and read back as unset; the
// record is refused on writing instead, as every non-finite number is.
TEST(TransitionRecords, NonFiniteFeatherIsNotWritten) {
    Transition t = dissolve();
    t.feather = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(json::to_text(t));
    EXPECT_FALSE(json::to_value(t));
}

TEST(TransitionRecords, Equality) {
    Transition a = dissolve();
    Transition b = dissolve();
    a.feather = b.feather = std::nan("");
    EXPECT_NE(a, b) << "two NaN feathers";
    a.feather.reset();
    b.feather = 0.0;
    EXPECT_NE(a, b) << "unset and 0.0";
    a.feather = -0.0;
    EXPECT_EQ(a, b) << "0.0 and -0.0";
    Transition left = dissolve();
    left.direction = TransitionDirection::Left;
    EXPECT_NE(dissolve(), left) << "a direction on a kind that draws none still counts";
    Transition unreduced = dissolve();
    unreduced.duration = Time{2, 4};
    EXPECT_NE(dissolve(), unreduced) << "durations compare as stored";
    EXPECT_NE((AudioCrossfade{Time{1, 2}, CrossfadeCurve::Linear}), (AudioCrossfade{Time{1, 2}, CrossfadeCurve::EqualGain}));
}

TEST(TransitionRecords, RoundTripsOfGeneratedRecords) {
    testing::Gen gen(101);
    for (int i = 0; i < 200; ++i) {
        Transition t{utils::Uuid::v4(), static_cast<TransitionType>(gen.pick(26)), gen.make<Time>(),
                     static_cast<TransitionAlign>(gen.pick(3)), {}, gen.make<std::optional<double>>()};
        if (gen.coin()) t.direction = static_cast<TransitionDirection>(gen.pick(4));
        testing::expect_round_trip(t);
        testing::expect_round_trip(std::optional<Transition>(t));
        testing::expect_round_trip(AudioCrossfade{gen.make<Time>(), static_cast<CrossfadeCurve>(gen.pick(4))});
        if (HasFailure()) return;
    }
}

TEST(TransitionRecords, DebugText) {
    Transition t = dissolve();
    t.direction = TransitionDirection::Up;
    EXPECT_EQ(to_debug_string(t),
              "Transition { id: 67e55044-10b1-426f-9247-bb680e5fe0c8, transition_type: Dissolve, duration: "
              "Time { num: 1, den: 2 }, alignment: Center, direction: Some(Up), feather: None }");
    EXPECT_EQ(to_debug_string(AudioCrossfade{Time{1, 1}, CrossfadeCurve::ExponentialFade}),
              "AudioCrossfade { duration: Time { num: 1, den: 1 }, curve: ExponentialFade }");
}

}  // namespace
}  // namespace tavik::types

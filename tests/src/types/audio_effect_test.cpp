// Audio effects: reading against the reference table, the kind table's
// defaults, the written keys, equality and debug text.

#include "types/audio_effect.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "record_gen.hpp"
#include "record_table.hpp"

namespace tavik::types {
namespace {

using testing::outcomes_of;

TEST(AudioEffectRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"AudioEffectParams", outcomes_of<AudioEffectParams>()},
        {"AudioEffect", outcomes_of<AudioEffect>()},
        {"AudioEffectList", outcomes_of<std::vector<AudioEffect>>()},
    };
    EXPECT_GT(testing::check_table("audio_effect_cases.jsonl", types), 0u);
}

TEST(AudioEffectRecords, NewDefaultTakesTheKindsDefaults) {
    const struct {
        const char* name;
        const char* params;
    } cases[] = {
        {"Eq3Band", R"({"effect_type":"Eq3Band","low":0.0,"mid":0.0,"high":0.0})"},
        {"Compressor", R"({"effect_type":"Compressor","threshold":-20.0,"ratio":4.0,"attack":0.005,"release":0.05})"},
        {"Limiter", R"({"effect_type":"Limiter","ceiling":-1.0,"release":50.0})"},
        {"Reverb", R"({"effect_type":"Reverb","in_gain":0.8,"out_gain":0.9,"delay_ms":60.0,"decay":0.4})"},
        {"DeNoise", R"({"effect_type":"DeNoise","strength":0.5})"},
        {"Gate", R"({"effect_type":"Gate","threshold":-40.0,"range":-60.0,"attack":10.0,"release":200.0})"},
        {"ParametricEq", R"({"effect_type":"ParametricEq","frequency":1000.0,"q":1.5,"gain":0.0})"},
        {"DeEsser", R"({"effect_type":"DeEsser","frequency":6000.0,"q":2.0,"reduction":6.0,"threshold":-20.0})"},
    };
    std::set<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AudioEffect> e = AudioEffect::new_default(c.name);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->enabled);
        EXPECT_EQ(e->id.version(), 4);
        ids.insert(e->id.to_string());
        EXPECT_EQ(*json::to_text(e->params), c.params);
        EXPECT_EQ(*json::to_text(*e), R"({"id":")" + e->id.to_string() + R"(","enabled":true,"params":)" + c.params + "}");
    }
    EXPECT_EQ(ids.size(), std::size(cases)) << "a fresh id each call";
    EXPECT_NE(AudioEffect::new_default("DeNoise")->id, AudioEffect::new_default("DeNoise")->id);
    for (const char* unknown : {"compressor", "", "Loudness", "Compressor "}) {
        EXPECT_FALSE(AudioEffect::new_default(unknown)) << unknown;
    }
}

TEST(AudioEffectRecords, FieldsByName) {
    AudioEffectParams p = AudioEffectParams::defaults(AudioEffectKind::Compressor);
    EXPECT_EQ(p.value("release"), 0.05) << "seconds";
    EXPECT_EQ(AudioEffectParams::defaults(AudioEffectKind::Limiter).value("release"), 50.0) << "milliseconds";
    EXPECT_FALSE(p.value("strength"));
    EXPECT_TRUE(p.set("ratio", 8));
    EXPECT_FALSE(p.set("ceiling", 1));
    EXPECT_EQ(*json::to_text(p), R"({"effect_type":"Compressor","threshold":-20.0,"ratio":8.0,"attack":0.005,"release":0.05})");
}

TEST(AudioEffectRecords, Equality) {
    const AudioEffect a = *AudioEffect::new_default("Gate");
    AudioEffect b = a;
    EXPECT_EQ(a, b);
    b.enabled = false;
    EXPECT_NE(a, b) << "only enabled differs";
    AudioEffect c = a;
    c.id = utils::Uuid::v4();
    EXPECT_NE(a, c) << "only the id differs";
    AudioEffectParams zero = AudioEffectParams::defaults(AudioEffectKind::Eq3Band);
    AudioEffectParams negative_zero = zero;
    negative_zero.set("mid", -0.0);
    EXPECT_EQ(zero, negative_zero);
    AudioEffectParams nan = zero;
    nan.set("high", std::nan(""));
    EXPECT_NE(nan, nan);
    EXPECT_NE(AudioEffectParams::defaults(AudioEffectKind::Gate), AudioEffectParams::defaults(AudioEffectKind::Compressor));
}

// A NaN would be written as null and then refused on reading; writing
// refuses it at once instead.
TEST(AudioEffectRecords, NonFiniteParametersAreNotWritten) {
    AudioEffect e = *AudioEffect::new_default("DeNoise");
    e.params.set("strength", std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(json::to_text(e));
    EXPECT_FALSE(json::to_value(e));
}

TEST(AudioEffectRecords, RoundTripsOfGeneratedRecords) {
    testing::Gen gen(104);
    for (int i = 0; i < 200; ++i) {
        std::vector<AudioEffect> chain(static_cast<std::size_t>(gen.pick(4)));
        for (AudioEffect& e : chain) {
            e = AudioEffect{utils::Uuid::v4(), gen.coin(), {static_cast<AudioEffectKind>(gen.pick(8)), {}}};
            for (std::size_t k = 0; k < spec_of(e.params.kind).field_count; ++k) gen.make(e.params.values[k]);
            testing::expect_round_trip(e.params);
            testing::expect_round_trip(e);
        }
        testing::expect_round_trip(chain);
        if (HasFailure()) return;
    }
}

TEST(AudioEffectRecords, DebugText) {
    AudioEffect e = *AudioEffect::new_default("Limiter");
    e.id = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(to_debug_string(e),
              "AudioEffect { id: 67e55044-10b1-426f-9247-bb680e5fe0c8, enabled: true, params: Limiter { "
              "ceiling: -1.0, release: 50.0 } }");
}

}  // namespace
}  // namespace tavik::types

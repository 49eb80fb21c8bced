#include "taviklang/ast/effects.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "taviklang/ast/json_test_support.hpp"

namespace taviklang::ast {
namespace {

using testing::ErrorCase;
using testing::read;
using testing::read_error;
using testing::round_trips;
using testing::written;

// Random parameter records of every kind: each optional set or not.
class EffectGenerator {
public:
    explicit EffectGenerator(unsigned seed) : rng_(seed) {}

    Effect next() {
        Effect e;
        const std::size_t kind = pick(kEffectKinds.size());
        emplace(e, kind, std::make_index_sequence<std::variant_size_v<decltype(e.ops)>>{});
        return e;
    }

private:
    template <std::size_t... I>
    void emplace(Effect& e, std::size_t kind, std::index_sequence<I...>) {
        ((kind == I ? (fill(e.ops.template emplace<I>()), true) : false) || ...);
    }

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }
    double number() { return std::uniform_real_distribution<double>(-1e4, 1e4)(rng_); }

    void set(std::optional<double>& v) { if (coin()) v = number(); }
    void set(std::optional<std::uint32_t>& v) { if (coin()) v = static_cast<std::uint32_t>(rng_()); }
    void set(std::optional<bool>& v) { if (coin()) v = coin(); }
    void set(std::optional<std::string>& v) { if (coin()) v = "#" + std::to_string(rng_() % 1000000); }
    template <class E>
        requires NamedEnum<E>
    void set(std::optional<E>& v) {
        if (coin()) v = static_cast<E>(pick(EnumNames<E>::json.size()));
    }
    void set(std::optional<AnimatableValue<double>>& v) {
        if (!coin()) return;
        if (coin()) {
            v = AnimatableValue<double>::fixed(number());
            return;
        }
        KeyframeTrack<double> t;
        for (std::size_t i = pick(4); i > 0; --i) {
            t.keyframes.push_back({Duration::from_frames(static_cast<std::uint32_t>(pick(1000)), 25.0),
                                   number(), EasingType{static_cast<EasingType::Kind>(pick(5)), {}},
                                   std::nullopt, std::nullopt});
        }
        v = AnimatableValue<double>::animated(std::move(t));
    }
    template <class Record>
    void fill(Record& r) {
        std::apply([&](const auto&... f) { (fill_field(r.*(f.member)), ...); },
                   tavik::json::Codec<Record>::fields);
    }
    template <class M>
    void fill_field(M& m) {
        if constexpr (NamedEnum<M>) {
            m = static_cast<M>(pick(EnumNames<M>::json.size()));
        } else {
            set(m);
        }
    }

    std::mt19937 rng_;
};

TEST(AstEffectsJson, GeneratedListsRoundTrip) {
    EffectGenerator gen(24);
    for (int round = 0; round < 50; ++round) {
        std::vector<Effect> list;
        for (int i = 0; i < 5; ++i) list.push_back(gen.next());
        ASSERT_TRUE(round_trips(list)) << round;
    }
}

TEST(AstEffectsJson, WrittenForms) {
    EXPECT_EQ(written(Effect{DenoiseOps{}}), R"({"Denoise":{"strength":null}})");
    EXPECT_EQ(written(Effect{LevelsOps{}}).size(), written(LevelsOps{}).size() + 11);
    EXPECT_EQ(written(Effect{BlurOps{BlurType::Box, AnimatableValue<double>::fixed(2)}}),
              R"({"Blur":{"blur_type":"Box","radius":{"Static":2.0}}})");
    EXPECT_EQ(written(Effect{GlowOps{std::nan(""), 1, std::nullopt}}),
              R"({"Glow":{"intensity":1.0,"radius":null,"threshold":null}})");
}

TEST(AstEffectsJson, Reads) {
    auto glow = read<Effect>(R"({"Glow": {"radius": 2, "bloom": 9}})");
    ASSERT_TRUE(glow);
    EXPECT_EQ(*glow, (Effect{GlowOps{2, std::nullopt, std::nullopt}}));
    auto twirl = read<Effect>(R"({"Distortion": {"distortion_type": "Twirl"}})");
    ASSERT_TRUE(twirl);
    EXPECT_EQ(std::get<DistortionOps>(twirl->ops).distortion_type, DistortionType::Twirl);
    EXPECT_TRUE(read<Effect>(R"({"Distortion": ["Ripple", null, null]})"));
    EXPECT_EQ(read<Effect>(R"({"Grain": {"amount": 10}})"), (Effect{GrainOps{10.0, std::nullopt}}));
    auto list = read<std::vector<Effect>>(R"([{"Sharpen": {"amount": null}}, {"Mosaic": {"sharp_colors": true}}])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(kind_name((*list)[1]), "Mosaic");
    EXPECT_TRUE(read<Effect>(R"({"CornerPin": [null, null, null, null, null, null, null, null]})"));
    EXPECT_TRUE(read<Effect>(R"({"TrackMatteKey": {"matte_track": 2, "composite_mode": {"Alpha": null}}})"));
}

TEST(AstEffectsJson, ReadErrors) {
    const ErrorCase cases[] = {
        {R"("Blur")", "invalid type: unit variant, expected newtype variant"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"Blur": {}, "Glow": {}})", "invalid value: map, expected map with a single key"},
        {R"({"blur": {}})",
         "unknown variant `blur`, expected one of `Blur`, `Sharpen`, `Denoise`, `Vignette`, `Grain`, "
         "`Glow`, `LumaKey`, `Distortion`, `Echo`, `ChromaticAberration`, `SelectiveFocus`, "
         "`FilmLook`, `DropShadow`, `Tint`, `TrackMatteKey`, `Magnify`, `Levels`, `CornerPin`, "
         "`LensFlare`, `ColorKey`, `Mosaic`, `LightingEffects`"},
        {R"(null)", "invalid type: unit value, expected string or map"},
        {R"([])", "invalid type: sequence, expected string or map"},
        {R"({"Blur": 5})", "invalid type: integer `5`, expected struct BlurOps"},
        {R"({"Blur": null})", "invalid type: unit value, expected struct BlurOps"},
        {R"({"Distortion": {}})", "missing field `distortion_type`"},
        {R"({"Distortion": {"distortion_type": null}})", "invalid type: unit value, expected string or map"},
        {R"({"Distortion": [null, null, null]})", "invalid type: unit value, expected string or map"},
        {R"({"Distortion": ["Ripple"]})", "invalid length 1, expected struct DistortionOps with 3 elements"},
        {R"({"Distortion": ["Ripple", null, null, null]})", "invalid length 4, expected fewer elements in array"},
        {R"({"Sharpen": []})", "invalid length 0, expected struct SharpenOps with 1 element"},
        {R"({"ChromaticAberration": [1, 2]})", "invalid length 2, expected struct ChromaticAberrationOps with 6 elements"},
        {R"({"Echo": {"count": 2.5}})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"Echo": {"count": -1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"Echo": {"count": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"TrackMatteKey": {"matte_track": 2.0}})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"LensFlare": {"lens_type": "prime35mm"}})",
         "unknown variant `prime35mm`, expected one of `Zoom50_300mm`, `Prime35mm`, `Prime105mm`"},
        {R"({"Magnify": {"shape": "circle"}})", "unknown variant `circle`, expected `Circle` or `Square`"},
        {R"({"TrackMatteKey": {"composite_mode": "luma"}})", "unknown variant `luma`, expected `Luma` or `Alpha`"},
        {R"({"Tint": {"map_black": 0}})", "invalid type: integer `0`, expected a string"},
        {R"({"Mosaic": {"sharp_colors": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"DropShadow": {"opacity": "half"}})", "invalid type: string \"half\", expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Effect>(c.input), c.message) << c.input;
    EXPECT_EQ(read_error<std::vector<Effect>>(R"([{"Sharpen": {}}, "Mosaic"])"),
              "invalid type: unit variant, expected newtype variant");
}

TEST(AstKeyingJson, EmptyRecordsWriteEveryKeyAsNull) {
    EXPECT_EQ(written(LumaKeyOps{}), R"({"softness":null,"threshold":null,"tolerance":null})");
    EXPECT_EQ(written(MagnifyOps{}),
              R"({"center_x":null,"center_y":null,"feather":null,"magnification":null,"shape":null,"size":null})");
    EXPECT_EQ(read<ColorKeyOps>("{}"), ColorKeyOps{});
    EXPECT_EQ(read_error<CornerPinOps>("[1, 2, 3, 4, 5, 6, 7]"),
              "invalid length 7, expected struct CornerPinOps with 8 elements");
}

}  // namespace
}  // namespace taviklang::ast

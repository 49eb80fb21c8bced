// The timeline's enumerations without data: blend modes, track kinds, field
// orders and automation modes share one set of JSON rules, checked here for
// each of them, followed by what sets each one apart.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "types/automation_mode.hpp"
#include "types/clip/blend.hpp"
#include "types/sequence_enums.hpp"
#include "utils/json/value.hpp"

namespace tavik::types {
namespace {

using clip::BlendMode;
using Json = nlohmann::json;

// Each type's full table, written out independently of its codec.
template <class E>
std::vector<std::pair<E, std::string>> table();

template <>
std::vector<std::pair<BlendMode, std::string>> table() {
    const char* names[] = {"Normal",     "Dissolve",     "Darken",   "Multiply",   "ColorBurn",
                           "LinearBurn", "DarkerColor",  "Lighten",  "Screen",     "ColorDodge",
                           "Add",        "LighterColor", "Overlay",  "SoftLight",  "HardLight",
                           "VividLight", "LinearLight",  "PinLight", "HardMix",    "Difference",
                           "Exclusion",  "Subtract",     "Hue",      "Saturation", "Color",
                           "Luminosity"};
    std::vector<std::pair<BlendMode, std::string>> out;
    for (int i = 0; i < 26; ++i) out.emplace_back(static_cast<BlendMode>(i), names[i]);
    return out;
}
template <>
std::vector<std::pair<TrackType, std::string>> table() {
    return {{TrackType::Video, "video"},
            {TrackType::Audio, "audio"},
            {TrackType::Caption, "caption"},
            {TrackType::Subtitle, "subtitle"}};
}
template <>
std::vector<std::pair<FieldOrder, std::string>> table() {
    return {{FieldOrder::Progressive, "progressive"},
            {FieldOrder::UpperFirst, "upper_first"},
            {FieldOrder::LowerFirst, "lower_first"}};
}
template <>
std::vector<std::pair<AutomationMode, std::string>> table() {
    return {{AutomationMode::Off, "off"},
            {AutomationMode::Read, "read"},
            {AutomationMode::Write, "write"},
            {AutomationMode::Latch, "latch"},
            {AutomationMode::Touch, "touch"}};
}

template <class E>
std::string expected_list() {
    std::string out = "expected one of ";
    bool first = true;
    for (const auto& [value, name] : table<E>()) {
        out += (first ? "`" : ", `") + name + "`";
        first = false;
    }
    return out;
}

// What each reader makes of an input: the name read, or the error text.
template <class E>
std::string outcome(const tavik::json::Result<E>& r) {
    if (!r) return r.error().to_string();
    for (const auto& [value, name] : table<E>()) {
        if (value == *r) return "=" + name;
    }
    return "=?";
}
template <class E>
std::string text(std::string_view in) {
    return outcome(tavik::json::from_text<E>(in));
}
template <class E>
std::string value(const Json& in) {
    return outcome(tavik::json::from_value<E>(in));
}
template <class E>
std::string buffered(const Json& in) {
    return outcome(tavik::json::from_buffered_value<E>(in));
}

template <class E>
class EnumNames : public ::testing::Test {};
using EnumTypes = ::testing::Types<BlendMode, TrackType, FieldOrder, AutomationMode>;
TYPED_TEST_SUITE(EnumNames, EnumTypes);

TYPED_TEST(EnumNames, EveryValueRoundTripsThroughItsName) {
    using E = TypeParam;
    for (const auto& [v, name] : table<E>()) {
        const std::string quoted = "\"" + name + "\"";
        EXPECT_EQ(tavik::json::to_text(v).value(), quoted);
        EXPECT_EQ(tavik::json::to_pretty_text(v).value(), quoted);
        EXPECT_EQ(tavik::json::to_value(v).value(), Json(name));

        EXPECT_EQ(text<E>(quoted), "=" + name);
        EXPECT_EQ(text<E>("{ \"" + name + "\" : null }"), "=" + name);
        EXPECT_EQ(value<E>(Json(name)), "=" + name);
        EXPECT_EQ(value<E>(Json{{name, nullptr}}), "=" + name);
        EXPECT_EQ(buffered<E>(Json{{name, nullptr}}), "=" + name);
        // An empty object stands for null only in buffered content.
        EXPECT_EQ(buffered<E>(Json{{name, Json::object()}}), "=" + name);
        EXPECT_EQ(value<E>(Json{{name, Json::object()}}), "invalid type: map, expected unit");
    }
}

TYPED_TEST(EnumNames, RefusesWhatIsNotExactlyAName) {
    using E = TypeParam;
    const std::string first = table<E>().front().second;
    std::string upper = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string list = expected_list<E>();

    for (const std::string& bad :
         {upper, " " + first, first + " ", std::string("Divide"), std::string()}) {
        EXPECT_EQ(value<E>(Json(bad)), "unknown variant `" + bad + "`, " + list);
        EXPECT_EQ(value<E>(Json{{bad, nullptr}}), "unknown variant `" + bad + "`, " + list);
    }
    EXPECT_EQ(text<E>("\"" + upper + "\""), "unknown variant `" + upper + "`, " + list +
                                                " at line 1 column " +
                                                std::to_string(upper.size() + 2));

    // Positions never stand for names.
    EXPECT_EQ(text<E>("2"), "expected value at line 1 column 1");
    EXPECT_EQ(value<E>(Json(2)), "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(buffered<E>(Json(2)), "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(text<E>("null"), "expected value at line 1 column 1");
    EXPECT_EQ(buffered<E>(Json(nullptr)), "invalid type: null, expected string or map");
    EXPECT_EQ(value<E>(Json::array({first})), "invalid type: sequence, expected string or map");

    // One member, whose value is null.
    const Json two = {{first, nullptr}, {table<E>().back().second, nullptr}};
    EXPECT_EQ(value<E>(Json::object()), "invalid value: map, expected map with a single key");
    EXPECT_EQ(value<E>(two), "invalid value: map, expected map with a single key");
    EXPECT_EQ(buffered<E>(two), "invalid value: map, expected map with a single key");
    EXPECT_EQ(value<E>(Json{{first, 0}}), "invalid type: integer `0`, expected unit");
    EXPECT_EQ(buffered<E>(Json{{first, 1}}), "invalid type: integer `1`, expected unit");

    // JSON text: the object form is exactly one member followed by '}'.
    EXPECT_EQ(text<E>(""), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(text<E>("{\"" + first + "\":null"),
              "EOF while parsing an object at line 1 column " + std::to_string(first.size() + 8));
    EXPECT_EQ(text<E>("{\"" + first + "\":null,\"x\":null}"),
              "expected value at line 1 column " + std::to_string(first.size() + 8));
    EXPECT_EQ(text<E>("{\"" + first + "\":0}"),
              "invalid type: integer `0`, expected unit at line 1 column " +
                  std::to_string(first.size() + 5));
}

TEST(EnumNames, EscapesAreDecodedBeforeMatching) {
    EXPECT_EQ(text<TrackType>(R"("vid\u0065o")"), "=video");
    EXPECT_EQ(text<FieldOrder>(R"("upper\u005ffirst")"), "=upper_first");
}

TEST(EnumNames, OrdersAndSpellingsThatMatter) {
    // Renderers index their tables by the blend mode's ordinal.
    EXPECT_EQ(static_cast<int>(BlendMode::DarkerColor), 6);
    EXPECT_EQ(static_cast<int>(BlendMode::LighterColor), 11);
    EXPECT_EQ(static_cast<int>(BlendMode::Luminosity), 25);
    EXPECT_EQ(sizeof(BlendMode), 1u);

    EXPECT_EQ(text<BlendMode>("\"multiply\""),
              "unknown variant `multiply`, " + expected_list<BlendMode>() + " at line 1 column 10");
    for (const char* bad :
         {"\"upper-first\"", "\"upperFirst\"", "\"UpperFirst\"", "\"interlaced\""}) {
        EXPECT_TRUE(text<FieldOrder>(bad).starts_with("unknown variant `")) << bad;
    }
    EXPECT_EQ(text<TrackType>("\"Video\""),
              "unknown variant `Video`, expected one of `video`, `audio`, `caption`, `subtitle` at "
              "line 1 column 7");
}

TEST(EnumNames, DebugTexts) {
    std::ostringstream os;
    os << BlendMode::LighterColor << ' ' << BlendMode::DarkerColor << ' ' << TrackType::Subtitle
       << ' ' << AutomationMode::Latch;
    EXPECT_EQ(os.str(), "LighterColor DarkerColor Subtitle Latch");
    EXPECT_EQ(debug_name(TrackType::Video), "Video");
    EXPECT_EQ(debug_name(AutomationMode::Off), "Off");
    EXPECT_EQ(clip::debug_name(BlendMode::Normal), "Normal");
}

// A record that holds a mode with a default, as clip records do: only a
// missing key takes the default; null is refused.
struct Layer {
    BlendMode blend_mode = BlendMode::Normal;
};

}  // namespace
}  // namespace tavik::types

template <>
struct tavik::json::Codec<tavik::types::Layer> : tavik::json::Record<tavik::types::Layer, "Layer"> {
    static constexpr auto fields =
        std::tuple{field<"blend_mode">(&tavik::types::Layer::blend_mode).with_default()};
};

namespace tavik::types {
namespace {

TEST(EnumNames, HolderDefaultsOnlyWhenTheKeyIsMissing) {
    const auto missing = tavik::json::from_buffered_value<Layer>(Json::object());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->blend_mode, BlendMode::Normal);
    const auto null = tavik::json::from_buffered_value<Layer>(Json{{"blend_mode", nullptr}});
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().to_string(), "invalid type: null, expected string or map");
    const auto screen =
        tavik::json::from_buffered_value<Layer>(Json{{"blend_mode", {{"Screen", Json::object()}}}});
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->blend_mode, BlendMode::Screen);
    // The default is still written out.
    EXPECT_EQ(tavik::json::to_text(Layer{}).value(), R"({"blend_mode":"Normal"})");
}

TEST(SequenceFieldOrders, ReadsEveryMemberAndKeepsTheLaterOfTwo) {
    const auto orders = tavik::json::from_text<SequenceFieldOrders>(
        R"({"6f1c3c1e-0000-4000-8000-000000000001":"upper_first",)"
        R"( "6f1c3c1e-0000-4000-8000-000000000002":"progressive", "any text":"upper_first", "any text":"lower_first"})");
    ASSERT_TRUE(orders) << orders.error().to_string();
    EXPECT_EQ(*orders, (SequenceFieldOrders{
                           {"6f1c3c1e-0000-4000-8000-000000000001", FieldOrder::UpperFirst},
                           {"6f1c3c1e-0000-4000-8000-000000000002", FieldOrder::Progressive},
                           {"any text", FieldOrder::LowerFirst}}));
    EXPECT_EQ(tavik::json::to_pretty_text(
                  SequenceFieldOrders{{"a", FieldOrder::UpperFirst}, {"b", FieldOrder::LowerFirst}})
                  .value(),
              "{\n  \"a\": \"upper_first\",\n  \"b\": \"lower_first\"\n}");
    EXPECT_FALSE(tavik::json::from_text<SequenceFieldOrders>(R"({"a":"interlaced"})"));
}

}  // namespace
}  // namespace tavik::types

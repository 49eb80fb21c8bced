#include "types/command_types.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::commands::sequence {
namespace {

using Json = nlohmann::json;

template <class T>
std::string read_error(const Json& value) {
    auto r = tavik::json::from_value<T>(value);
    return r ? "<read>" : r.error().to_string();
}

TEST(EditArgumentTypes, EnumerationsAreExactCaseSensitiveNames) {
    EXPECT_EQ(*tavik::json::from_value<ClipEdge>("Out"), ClipEdge::Out);
    EXPECT_EQ(*tavik::json::from_value<InsertMode>("Overwrite"), InsertMode::Overwrite);
    EXPECT_EQ(*tavik::json::from_value<KeyframeProp>("ScaleHeight"), KeyframeProp::ScaleHeight);
    EXPECT_EQ(read_error<ClipEdge>("in"), "unknown variant `in`, expected `In` or `Out`");
    EXPECT_EQ(read_error<InsertMode>("insert"), "unknown variant `insert`, expected `Insert` or `Overwrite`");
    EXPECT_EQ(read_error<KeyframeProp>("opacity"),
              "unknown variant `opacity`, expected one of `Opacity`, `Volume`, `Speed`, `PositionX`, "
              "`PositionY`, `ScaleWidth`, `ScaleHeight`, `Rotation`");
    // Written as bare names, in the declared order of the property list.
    const char* props[] = {"Opacity", "Volume", "Speed", "PositionX", "PositionY", "ScaleWidth", "ScaleHeight", "Rotation"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(*tavik::json::to_text(static_cast<KeyframeProp>(i)), "\"" + std::string(props[i]) + "\"");
    }
}

TEST(EditArgumentTypes, KeyframeValueIsAdjacentlyTagged) {
    const auto f = tavik::json::from_value<KeyframeValue>(Json{{"value", 0.5}, {"kind", "Float"}});
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<double>(*f), 0.5);
    const auto d = tavik::json::from_value<KeyframeValue>(Json{{"kind", 1}, {"value", {{"unit", "percent"}, {"value", 20}}}});
    ASSERT_TRUE(d);
    EXPECT_EQ(std::get<types::DimensionValue>(*d), types::DimensionValue::percent(20));

    EXPECT_EQ(read_error<KeyframeValue>(Json{{"kind", "Float"}}), "missing field `value`");
    EXPECT_EQ(read_error<KeyframeValue>(Json{{"value", 1}}), "missing field `kind`");
    EXPECT_EQ(read_error<KeyframeValue>(Json{{"kind", "Int"}, {"value", 1}}),
              "unknown variant `Int`, expected `Float` or `Dimension`");
    EXPECT_EQ(read_error<KeyframeValue>(Json{{"kind", "Float"}, {"value", "1"}}),
              "invalid type: string \"1\", expected f64");

    // "kind" is written first, whatever the order read.
    EXPECT_EQ(*tavik::json::to_text(KeyframeValue{0.25}), R"({"kind":"Float","value":0.25})");
    EXPECT_EQ(*tavik::json::to_text(KeyframeValue{types::DimensionValue::px(3)}),
              R"({"kind":"Dimension","value":{"unit":"px","value":3.0}})");
}

TEST(EditArgumentTypes, TimeRangeReadsBothForms) {
    const Json start = {{"num", 1}, {"den", 2}};
    const Json end = {{"num", 3}, {"den", 1}};
    const auto object = tavik::json::from_value<TimeRange>(Json{{"end", end}, {"start", start}, {"note", 1}});
    const auto array = tavik::json::from_value<TimeRange>(Json::array({start, end}));
    ASSERT_TRUE(object);
    ASSERT_TRUE(array);
    EXPECT_EQ(object->start, (types::Time{1, 2}));
    EXPECT_EQ(object->end, (types::Time{3, 1}));
    EXPECT_EQ(array->start, object->start);
    EXPECT_EQ(array->end, object->end);
    EXPECT_NE(read_error<TimeRange>(Json::array({start})), "<read>");
    EXPECT_NE(read_error<TimeRange>(Json::array({start, end, end})), "<read>");
    EXPECT_EQ(read_error<TimeRange>(Json{{"start", start}}), "missing field `end`");
    EXPECT_EQ(*tavik::json::to_text(*object), R"({"start":{"num":1,"den":2},"end":{"num":3,"den":1}})");
}

}  // namespace
}  // namespace tavik::commands::sequence

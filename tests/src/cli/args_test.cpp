// A tool's arguments from flags, typed by its input schema.

#include "args.hpp"

#include <gtest/gtest.h>

namespace tavik::cli::args {
namespace {

using nlohmann::json;

const json kSchema = json::parse(R"({
  "properties": {
    "times_tc": {"type": "string"},
    "count": {"type": "integer"},
    "gain": {"type": "number"},
    "loop": {"type": "boolean"},
    "maybe": {"type": ["boolean", "null"]},
    "opts": {"type": "object"},
    "ids": {"type": "array"},
    "free": {},
    "nullable_count": {"type": ["null", "integer"]},
    "odd": {"type": "mystery"}
  },
  "required": ["times_tc", 5, "count"]
})");

std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(CliArgs, ConvertsEachSchemaType) {
    struct Case {
        std::vector<std::string> words;
        json expected;
    };
    const std::vector<std::string> base = {"--times-tc", "00:00:05:00", "--count", "3"};
    const std::vector<Case> cases = {
        {{}, {{"times_tc", "00:00:05:00"}, {"count", 3}}},
        {{"--count", "+7"}, {{"times_tc", "00:00:05:00"}, {"count", 7}}},
        {{"--count", "-7"}, {{"times_tc", "00:00:05:00"}, {"count", -7}}},
        {{"--gain", "5"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"gain", 5.0}}},
        {{"--gain", "-2.5e-1"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"gain", -0.25}}},
        {{"--loop"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"loop", true}}},
        {{"--loop", "--gain", "1"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"loop", true}, {"gain", 1.0}}},
        {{"--loop", "false"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"loop", false}}},
        {{"--maybe", "true"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"maybe", true}}},
        {{"--opts", R"({"a":1})"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"opts", {{"a", 1}}}}},
        {{"--ids", "a, b,c"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"ids", {"a", "b", "c"}}}},
        {{"--ids", ""}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"ids", {""}}}},
        {{"--ids", "[1,2]", "--ids", "[3]"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"ids", {1, 2, 3}}}},
        {{"--free", "12"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"free", 12}}},
        {{"--free", "plain words"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"free", "plain words"}}},
        {{"--nullable-count", "4"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"nullable_count", 4}}},
        {{"--odd", "[1]"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"odd", {1}}}},
        // --json merges; whichever comes later wins.
        {{"--json", R"({"count": 9, "extra": true})"}, {{"times_tc", "00:00:05:00"}, {"count", 9}, {"extra", true}}},
        {{"--json", R"({"gain": 2})", "--gain", "3"}, {{"times_tc", "00:00:05:00"}, {"count", 3}, {"gain", 3.0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all = base;
        all.insert(all.end(), c.words.begin(), c.words.end());
        auto got = arguments("look", kSchema, all);
        ASSERT_TRUE(got) << json(c.words).dump() << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << json(c.words).dump();
    }
    // The number is sent as a floating-point value.
    EXPECT_EQ(arguments("look", kSchema, {"--times-tc", "t", "--count", "1", "--gain", "5"})->dump(),
              R"({"count":1,"gain":5.0,"times_tc":"t"})");
    // --json before a flag for the same member: the flag wins; after it: the JSON.
    EXPECT_EQ((*arguments("look", kSchema, words({"--json", R"({"times_tc":"j","count":1})", "--times-tc", "f"})))["times_tc"], "f");
    EXPECT_EQ((*arguments("look", kSchema, words({"--times-tc", "f", "--count", "1", "--json", R"({"times_tc":"j"})"})))["times_tc"], "j");
}

TEST(CliArgs, RefusesWithTheMessageAndHint) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
        std::string hint = "tavik help look";
    };
    const std::vector<Case> cases = {
        {words({"positional"}), "unexpected argument \"positional\""},
        {words({"-"}), "unexpected argument \"-\""},
        {words({"--nope", "1"}), "look has no --nope",
         "look takes --count --free --gain --ids --loop --maybe --nullable-count --odd --opts --times-tc"},
        {words({"--count"}), "--count needs a value"},
        {words({"--maybe"}), "--maybe needs a value"},
        {words({"--count", "1.5"}), "--count: \"1.5\" is not a whole number"},
        {words({"--count", "+-1"}), "--count: \"+-1\" is not a whole number"},
        {words({"--count", "99999999999999999999"}), "--count: \"99999999999999999999\" is not a whole number"},
        {words({"--gain", "inf"}), "--gain: \"inf\" is not a number"},
        {words({"--gain", "nan"}), "--gain: \"nan\" is not a number"},
        {words({"--loop", "yes"}), "--loop: \"yes\" is not true or false"},
        {words({"--opts", "[1]"}), "--opts: needs a JSON object"},
        {words({"--json"}), "--json needs an object"},
        {words({"--json", "[1]"}), "--json must be a JSON object"},
        {words({"--json", "{"}), "--json must be a JSON object"},
        {words({"--gain", "1"}), "look needs --times-tc --count"},
        {words({"--count", "1"}), "look needs --times-tc"},
    };
    for (const auto& c : cases) {
        auto got = arguments("look", kSchema, c.words);
        ASSERT_FALSE(got) << json(c.words).dump();
        EXPECT_EQ(got.error().message, c.message);
        EXPECT_EQ(got.error().hint, c.hint);
    }
}

TEST(CliArgs, SchemaWithoutPropertiesTakesOnlyJson) {
    const json schema = json::object();
    auto refused = arguments("ping", schema, words({"--x", "1"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().hint, "ping takes no flags");
    EXPECT_EQ(*arguments("ping", schema, words({"--json", R"({"x":1})"})), json({{"x", 1}}));
    // A property whose own name holds "-" is out of reach of its flag.
    const json dashed = json::parse(R"({"properties": {"a-b": {"type": "string"}}})");
    EXPECT_FALSE(arguments("t", dashed, words({"--a-b", "v"})));
}

TEST(CliArgs, TypesReadsStringsArraysAndNothingElse) {
    EXPECT_EQ(types(json::parse(R"({"type": "string"})")), std::vector<std::string>{"string"});
    EXPECT_EQ(types(json::parse(R"({"type": ["null", 3, "integer"]})")), (std::vector<std::string>{"null", "integer"}));
    EXPECT_TRUE(types(json::parse(R"({"type": 3})")).empty());
    EXPECT_TRUE(types(json::object()).empty());
}

}  // namespace
}  // namespace tavik::cli::args

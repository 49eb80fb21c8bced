// Compare-and-set changes: the kinds between_slots chooses, the record-list
// replays, conflicts, the inverse, the JSON form, and random documents for
// which the inverse of a change always leads back.

#include "state/conditional_change.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tavik::state {
namespace {

using json = nlohmann::json;
using CC = ConditionalChange;

json records(std::initializer_list<const char*> ids) {
    json out = json::array();
    for (const char* id : ids) out.push_back({{"id", id}, {"v", 0}});
    return out;
}

std::vector<std::string> ids_of(const json& array) { return conditional::order(array); }

TEST(JsonEqual, TellsIntegersFromFloats) {
    EXPECT_TRUE(json(1) == json(1.0));  // nlohmann's own equality does not
    EXPECT_FALSE(json_equal(json(1), json(1.0)));
    EXPECT_TRUE(json_equal(json(1), json(1u)));
    EXPECT_TRUE(json_equal(json::parse("5"), json(std::int64_t{5})));
    EXPECT_FALSE(json_equal(json(-1), json(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(json_equal(json::parse(R"({"a":1,"b":[true,null]})"), json::parse(R"({"b":[true,null],"a":1})")));
    EXPECT_FALSE(json_equal(json::parse("[1]"), json::parse("[1.0]")));
}

TEST(ConditionalChange, KindsOfBetween) {
    EXPECT_TRUE(CC::between_slots(std::nullopt, std::nullopt).is_same());
    EXPECT_TRUE(CC::between(json::parse(R"({"a":1,"b":2})"), json::parse(R"({"b":2,"a":1})")).is_same());
    // A key from null to absent: Replace from a null Value to Missing.
    auto c = CC::between(json::parse(R"({"a":null})"), json::object());
    const auto& field = std::get<CC::Object>(c.value).fields.at("a");
    const auto& r = std::get<CC::Replace>(field.value);
    EXPECT_EQ(r.before, Slot::of(nullptr));
    EXPECT_TRUE(r.after.is_missing());
    EXPECT_TRUE(std::holds_alternative<CC::Replace>(CC::between(json(1), json(1.0)).value));
    EXPECT_TRUE(std::holds_alternative<CC::Replace>(CC::between(json::object(), json::array()).value));
    // Plain arrays are replaced whole.
    for (const char* plain : {R"([{"id":"a"},{"x":1}])", R"([{"id":"a"},{"id":"a"}])", "[1,2]"}) {
        auto p = CC::between(json::parse(plain), records({"a"}));
        ASSERT_TRUE(std::holds_alternative<CC::Replace>(p.value)) << plain;
    }
    auto empty = CC::between(json::array(), records({"a"}));
    ASSERT_TRUE(std::holds_alternative<CC::Entities>(empty.value));
    EXPECT_TRUE(std::get<CC::Entities>(empty.value).before_order.empty());
}

TEST(ConditionalChange, OneClipTimeDescendsThroughRecordLists) {
    const json before = json::parse(R"({"id":"s","tracks":[{"id":"t1","clips":[
        {"id":"c1","timeline_in":{"num":1,"den":1}},{"id":"c2","timeline_in":{"num":4,"den":1}}]},
        {"id":"t2","clips":[]}]})");
    json after = before;
    after["tracks"][0]["clips"][1]["timeline_in"] = {{"num", 9}, {"den", 2}};
    const CC c = CC::between(before, after);
    const auto& top = std::get<CC::Object>(c.value).fields;
    ASSERT_EQ(top.size(), 1u);
    const auto& tracks = std::get<CC::Entities>(top.at("tracks").value);
    EXPECT_EQ(tracks.before_order, tracks.after_order);
    const auto& clips = std::get<CC::Entities>(std::get<CC::Object>(tracks.changes.at("t1").value).fields.at("clips").value);
    ASSERT_EQ(clips.changes.size(), 1u);
    const auto& time = std::get<CC::Object>(std::get<CC::Object>(clips.changes.at("c2").value).fields.at("timeline_in").value);
    EXPECT_EQ(time.fields.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<CC::Replace>(time.fields.at("num").value));
}

TEST(ConditionalChange, ReplaceIsCompareAndSet) {
    const CC c = CC::between(json(1), json(2));
    EXPECT_EQ(*c.apply_slot(json(1)), Slot::of(2));
    EXPECT_EQ(*c.apply_slot(json(2)), Slot::of(2));  // already in place
    EXPECT_EQ(c.apply_slot(json(3)).error(), kConditionalConflict);
    EXPECT_EQ(c.apply_slot(json(1.0)).error(), kConditionalConflict);
    const CC empty_object = CC::Object{};
    EXPECT_EQ(empty_object.apply_slot(std::nullopt).error(), kConditionalConflict);
    EXPECT_EQ(empty_object.apply_slot(json::array()).error(), kConditionalConflict);
    const CC entities = CC::Entities{};
    EXPECT_EQ(entities.apply_slot(json::parse("[1,2]")).error(), kConditionalConflict);
}

// One row: a local change of a record list from `before` to `after`,
// replayed onto `current`.
struct ListCase {
    const char* name;
    json before, after, current;
    std::optional<std::vector<std::string>> expect;  // none: conflict
};

TEST(ConditionalChange, RecordListReplays) {
    json changed_b = records({"a", "b", "c"});
    changed_b[1]["v"] = 1;
    const ListCase cases[] = {
        {"deletion onto a reordered list", records({"a", "b", "c"}), records({"a", "c"}), records({"c", "a", "b"}),
         std::vector<std::string>{"c", "a"}},
        {"deletion already made", records({"a", "b", "c"}), records({"a", "c"}), records({"a", "c"}),
         std::vector<std::string>{"a", "c"}},
        {"insertion between", records({"a", "c"}), records({"a", "x", "c"}), records({"a", "c", "d"}),
         std::vector<std::string>{"a", "x", "c", "d"}},
        {"append", records({"a"}), records({"a", "x"}), records({"a", "d"}), std::vector<std::string>{"a", "d", "x"}},
        {"two new in a row keep their order", records({"a"}), records({"a", "x", "y"}), records({"a", "d"}),
         std::vector<std::string>{"a", "d", "x", "y"}},
        {"new before a kept one", records({"a", "c"}), records({"x", "y", "a", "c"}), records({"a", "c"}),
         std::vector<std::string>{"x", "y", "a", "c"}},
        {"move onto the old order", records({"a", "b", "c"}), records({"a", "c", "b"}), records({"a", "b", "c"}),
         std::vector<std::string>{"a", "c", "b"}},
        {"move already made", records({"a", "b", "c"}), records({"a", "c", "b"}), records({"a", "c", "b"}),
         std::vector<std::string>{"a", "c", "b"}},
        {"move onto a grown list", records({"a", "b", "c"}), records({"a", "c", "b"}), records({"a", "b", "c", "d"}),
         std::nullopt},
        {"change of a deleted record", records({"a", "b", "c"}), changed_b, records({"a", "c"}), std::nullopt},
        {"elements without ids", records({"a"}), records({"a", "b"}), json::parse("[1,2]"), std::nullopt},
    };
    for (const ListCase& c : cases) {
        const CC change = CC::between(c.before, c.after);
        auto got = change.apply_slot(c.current);
        if (!c.expect) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), kConditionalConflict) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(ids_of(*got->value), *c.expect) << c.name;
        }
    }
}

TEST(ConditionalChange, InverseAndJsonForm) {
    const json a = json::parse(R"({"n":null,"list":[{"id":"a","x":1},{"id":"b"}],"plain":[1,2],"k":1})");
    const json b = json::parse(R"({"list":[{"id":"b"},{"id":"c","x":2.5}],"plain":[2],"k":"one"})");
    const CC c = CC::between(a, b);
    EXPECT_EQ(c.inverse().inverse(), c);
    const CC inverse = c.inverse();
    const auto& inv = std::get<CC::Entities>(std::get<CC::Object>(inverse.value).fields.at("list").value);
    EXPECT_EQ(inv.before_order, (std::vector<std::string>{"b", "c"}));

    const json written = write_conditional_change(c);
    auto back = read_conditional_change(written);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c);
    EXPECT_EQ(write_slot(Slot::of(nullptr)), json::parse(R"({"presence":"Value","value":null})"));
    // The text form reads back through the typed layer, in any key order.
    auto text = tavik::json::to_text(c);
    ASSERT_TRUE(text);
    auto typed = tavik::json::from_text<CC>(*text);
    ASSERT_TRUE(typed) << typed.error().to_string();
    EXPECT_EQ(*typed, c);
    auto reordered = tavik::json::from_text<CC>(R"({"before":{"value":1,"presence":"Value"},"after":{"presence":"Missing"},"kind":"Replace"})");
    ASSERT_TRUE(reordered) << reordered.error().to_string();

    const std::pair<const char*, const char*> refused[] = {
        {R"("Same")", "invalid type"},
        {R"({"kind":"Merge"})", "unknown variant `Merge`"},
        {R"({"kind":"Replace","before":{"presence":"Missing"}})", "missing field `after`"},
        {R"({"kind":"Replace","before":{"presence":"Gone"},"after":{"presence":"Missing"}})", "unknown variant `Gone`"},
        {R"({"kind":"Entities","changes":{},"before_order":[]})", "missing field `after_order`"},
        {R"({"kind":"Replace","kind":"Same"})", "duplicate"},
    };
    for (const auto& [text_in, needle] : refused) {
        auto r = tavik::json::from_text<CC>(text_in);
        ASSERT_FALSE(r) << text_in;
        EXPECT_NE(r.error().to_string().find(needle), std::string::npos) << text_in << ": " << r.error().to_string();
    }
}

// Random documents: objects, record lists, plain arrays and scalars.
json random_value(std::mt19937& rng, int depth) {
    std::uniform_int_distribution<int> pick(0, depth > 2 ? 3 : 6);
    switch (pick(rng)) {
        case 0: return static_cast<int>(rng() % 4);
        case 1: return (rng() % 4) * 0.5;
        case 2: return std::string(1, static_cast<char>('a' + rng() % 3));
        case 3: return nullptr;
        case 4: {
            json o = json::object();
            for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
                o[std::string(1, static_cast<char>('k' + rng() % 4))] = random_value(rng, depth + 1);
            }
            return o;
        }
        case 5: {
            json list = json::array();
            std::vector<std::string> ids = {"p", "q", "r", "s"};
            std::shuffle(ids.begin(), ids.end(), rng);
            for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
                list.push_back({{"id", ids[static_cast<std::size_t>(i)]}, {"x", random_value(rng, depth + 1)}});
            }
            return list;
        }
        default: {
            json list = json::array();
            for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) list.push_back(random_value(rng, depth + 1));
            return list;
        }
    }
}

TEST(ConditionalChange, InverseOfBetweenLeadsBack) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const json a = random_value(rng, 0);
        const json b = random_value(rng, 0);
        const CC c = CC::between(a, b);
        auto forward = c.apply_slot(a);
        ASSERT_TRUE(forward) << a.dump() << " -> " << b.dump();
        EXPECT_TRUE(json_equal(*forward->value, b)) << a.dump() << " -> " << b.dump();
        auto back = c.inverse().apply_slot(b);
        ASSERT_TRUE(back) << a.dump() << " <- " << b.dump();
        EXPECT_TRUE(json_equal(*back->value, a)) << a.dump() << " <- " << b.dump() << " got " << back->value->dump();
    }
}

TEST(ConditionalChange, AThirdPartyEditElsewhereSurvives) {
    const json base = json::parse(R"({"name":"P","sequences":[{"id":"s1","name":"One"},{"id":"s2","name":"Two"}]})");
    json local = base;
    local["sequences"][0]["name"] = "Nested";
    json remote = base;
    remote["sequences"][1]["name"] = "Renamed elsewhere";
    remote["name"] = "Q";
    // Undo the local edit on top of the remote one.
    const CC undo = CC::between(base, local).inverse();
    json current = remote;
    current["sequences"][0]["name"] = "Nested";
    auto got = undo.apply_slot(current);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got->value)["sequences"][0]["name"], "One");
    EXPECT_EQ((*got->value)["sequences"][1]["name"], "Renamed elsewhere");
    EXPECT_EQ((*got->value)["name"], "Q");
    // Where the remote editor changed what the local one set, the undo clashes.
    current["sequences"][0]["name"] = "Theirs";
    EXPECT_EQ(undo.apply_slot(current).error(), kConditionalConflict);
}

}  // namespace
}  // namespace tavik::state

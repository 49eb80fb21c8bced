// Particle emitters: the record as the scene reads and writes it, the eight
// emitter rules with the budget they give, and the two limits on what one
// frame draws.

#include "previz_effects/effect.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "src/previz_scene/record_cases.hpp"

namespace tavik::previz_effects {
namespace {

using previz_scene::testing::check_record_case;
using previz_scene::testing::RecordCase;

constexpr const char* kStart = "effect end must be after its non-negative start";
constexpr const char* kPosition = "effect position must be within \u00b11000 m";
constexpr const char* kExtent = "effect extent and spread must be 0-1000";
constexpr const char* kVelocity = "effect velocity and gravity must be within \u00b11000";
constexpr const char* kRate = "effect rate must be 0-10000/s, lifetime 0.001-30 s and drag 0-100";
constexpr const char* kSize = "particle size must be 0.001-100 m";
constexpr const char* kOpacity = "effect opacity must be 0-1 and colors #rrggbb";
constexpr const char* kBudget = "an effect must emit between 1 and 8192 live particles (rate \u00d7 lifetime + burst)";

Effect smoke(const char* id = "e1", double start = 0, double end = 2) {
    Effect e;
    e.id = id;
    e.name = "Smoke";
    e.start = start;
    e.end = end;
    return e;
}

TEST(PrevizEffect, RulesAndBudget) {
    struct Case {
        const char* name;
        void (*change)(Effect&);
        const char* error;      // nullptr: passes
        std::uint64_t budget = 0;
    };
    const Case cases[] = {
        {"only the required keys", [](Effect&) {}, nullptr, 30},
        {"rate 0 alone", [](Effect& e) { e.rate = 0; }, kBudget},
        {"rate 0 with a burst", [](Effect& e) { e.rate = 0; e.burst = 5; }, nullptr, 5},
        {"rate 10000 for 1 s", [](Effect& e) { e.rate = 10000; }, kBudget},
        {"product rounds up", [](Effect& e) { e.rate = 3; e.lifetime = 0.1; }, nullptr, 1},
        {"8192", [](Effect& e) { e.rate = 8192; e.burst = 0; }, nullptr, 8192},
        {"8193", [](Effect& e) { e.rate = 8192; e.burst = 1; }, kBudget},
        {"end at start", [](Effect& e) { e.end = 0; }, kStart},
        {"negative start", [](Effect& e) { e.start = -0.5; }, kStart},
        {"NaN end", [](Effect& e) { e.end = std::numeric_limits<double>::quiet_NaN(); }, kStart},
        {"a thousandth", [](Effect& e) { e.end = 0.001; }, nullptr, 30},
        {"position -1000", [](Effect& e) { e.position = {-1000, 1000, 0}; }, nullptr, 30},
        {"position 1000.5", [](Effect& e) { e.position = {0, 1000.5, 0}; }, kPosition},
        {"velocity -1000", [](Effect& e) { e.velocity = {-1000, 0, 0}; }, nullptr, 30},
        {"gravity 1001", [](Effect& e) { e.gravity = {0, -1001, 0}; }, kVelocity},
        {"extent -0.1", [](Effect& e) { e.extent = {-0.1, 0, 0}; }, kExtent},
        {"spread -0.1", [](Effect& e) { e.spread = {0, 0, -0.1}; }, kExtent},
        {"lifetime 0.001", [](Effect& e) { e.lifetime = 0.001; e.burst = 1; }, nullptr, 2},
        {"lifetime 30", [](Effect& e) { e.lifetime = 30; }, nullptr, 900},
        {"lifetime 0.0009", [](Effect& e) { e.lifetime = 0.0009; }, kRate},
        {"lifetime 30.5", [](Effect& e) { e.lifetime = 30.5; }, kRate},
        {"drag 100", [](Effect& e) { e.drag = 100; }, nullptr, 30},
        {"drag 100.5", [](Effect& e) { e.drag = 100.5; }, kRate},
        {"size 100 alone", [](Effect& e) { e.size = 100; }, nullptr, 30},
        {"end size 0", [](Effect& e) { e.size = 0.5; e.size_end = 0; }, kSize},
        {"end size 0.001", [](Effect& e) { e.size_end = 0.001; }, nullptr, 30},
        {"opacity 1", [](Effect& e) { e.opacity = 1; }, nullptr, 30},
        {"opacity 1.2", [](Effect& e) { e.opacity = 1.2; }, kOpacity},
        {"mixed case colour", [](Effect& e) { e.color = "#FfA000"; }, nullptr, 30},
        {"short colour", [](Effect& e) { e.color = "#fa0"; }, kOpacity},
        {"no hash", [](Effect& e) { e.color_end = "ffa000"; }, kOpacity},
        {"a g", [](Effect& e) { e.color = "#ffa00g"; }, kOpacity},
        {"trailing space", [](Effect& e) { e.color_end = "#ffa000 "; }, kOpacity},
        {"checks in order", [](Effect& e) { e.opacity = 2; e.size = 0; }, kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Effect e = smoke();
        c.change(e);
        auto budget = validate(e);
        if (c.error == nullptr) {
            ASSERT_TRUE(budget) << budget.error().to_string();
            EXPECT_EQ(*budget, c.budget);
        } else {
            ASSERT_FALSE(budget);
            EXPECT_EQ(budget.error().to_string(), std::string("Edit rejected: ") + c.error);
        }
    }
    EXPECT_EQ(reject(kSize).to_string(), std::string("Edit rejected: ") + kSize);
}

TEST(PrevizEffect, LiveTogether) {
    std::vector<Effect> effects = {smoke("a", 0, 2), smoke("b", 2.5, 4)};
    const std::vector<std::uint64_t> budgets = {30, 40};
    auto live = live_together(effects, budgets)(2.5);
    EXPECT_EQ(live.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(live.particles, 70u);
    effects[0].lifetime = 0.5;
    live = live_together(effects, budgets)(2.5);
    EXPECT_EQ(live.ids, std::vector<std::string>{"b"});
    EXPECT_EQ(live.particles, 40u);
    // Unpaired entries are ignored.
    EXPECT_EQ(live_together(effects, std::vector<std::uint64_t>{30})(2.5).ids.size(), 0u);
    EXPECT_TRUE(live_together(effects, budgets)(-1).ids.empty());
}

TEST(PrevizEffect, FrameLimits) {
    std::vector<Effect> effects;
    std::vector<std::uint64_t> budgets;
    std::string ids;
    for (int i = 0; i < 17; ++i) {
        effects.push_back(smoke(("e" + std::to_string(i)).c_str(), 0, 5));
        budgets.push_back(30);
        ids += (i ? ", e" : "e") + std::to_string(i);
    }
    EXPECT_EQ(check_live_limits(effects, budgets).error().to_string(),
              "Edit rejected: a frame draws at most 16 effect emitters at once; 17 are live together (" + ids +
                  "): end one before another starts, or remove one");
    effects.pop_back();
    budgets.pop_back();
    EXPECT_TRUE(check_live_limits(effects, budgets));

    std::vector<Effect> heavy;
    for (const char* id : {"h1", "h2", "h3", "h4", "h5"}) heavy.push_back(smoke(id, 0, 5));
    const std::vector<std::uint64_t> five(5, 8000);
    EXPECT_EQ(check_live_limits(heavy, five).error().to_string(),
              "Edit rejected: a frame draws at most 32768 live particles at once; h1, h2, h3, h4, h5 hold 40000 "
              "together: lower a rate, lifetime or burst");
    EXPECT_TRUE(check_live_limits(std::span(heavy).first(4), std::span(five).first(4)));

    // Instants go in list order: the heavy start comes first here, though a
    // crowd of seventeen emitters comes later.
    std::vector<Effect> mixed = {smoke("big", 10, 12), smoke("big2", 10, 12)};
    std::vector<std::uint64_t> mixed_budgets = {8000, 8000};
    for (int i = 0; i < 5; ++i) {
        mixed.push_back(smoke("h", 10, 12));
        mixed_budgets.push_back(8000);
    }
    for (int i = 0; i < 17; ++i) {
        mixed.push_back(smoke("m", 20, 22));
        mixed_budgets.push_back(1);
    }
    EXPECT_TRUE(check_live_limits(mixed, mixed_budgets).error().to_string().find("32768 live particles") !=
                std::string::npos);
}

TEST(PrevizEffect, Record) {
    const RecordCase cases[] = {
        {R"({"position":[0,1,0],"end":2,"start":0,"name":"S","id":"e1","shape":"streak","burst":4,"opacity":null})",
         R"({"id":"e1","name":"S","start":0.0,"end":2.0,"position":[0.0,1.0,0.0],"burst":4,"shape":"streak"})",
         R"({"burst":4,"end":2.0,"id":"e1","name":"S","position":[0.0,1.0,0.0],"shape":"streak","start":0.0})"},
        {R"(["e1","S",0,2,[0,1,0],"cart1"])",
         R"({"id":"e1","name":"S","start":0.0,"end":2.0,"position":[0.0,1.0,0.0],"source":"cart1"})",
         R"({"end":2.0,"id":"e1","name":"S","position":[0.0,1.0,0.0],"source":"cart1","start":0.0})"},
        {R"({"id":"e1","name":"S","start":0,"end":2,"position":[0,1,0],"shape":{"disc":null}})",
         R"({"id":"e1","name":"S","start":0.0,"end":2.0,"position":[0.0,1.0,0.0],"shape":"disc"})",
         R"({"end":2.0,"id":"e1","name":"S","position":[0.0,1.0,0.0],"shape":"disc","start":0.0})"},
    };
    for (const RecordCase& c : cases) check_record_case<Effect>(c);
    const char* refused[][2] = {
        {R"({"id":"e1","name":"S","start":0,"end":2,"position":[0,1,0],"shape":"Soft"})", "unknown variant `Soft`"},
        {R"({"id":"e1","name":"S","start":0,"end":2,"position":[0,1,0],"burst":2.5})", "invalid type: floating point"},
        {R"({"id":"e1","name":"S","start":0,"end":2,"position":[0,1,0],"seed":-1})", "invalid value: integer `-1`"},
        {R"({"id":"e1","name":"S","start":0,"end":2,"position":[0,1,0],"glow":1})",
         "unknown field `glow`, expected one of `id`, `name`, `start`, `end`, `position`, `source`, `extent`"},
        {R"({"id":"e1","name":"S","start":0,"position":[0,1,0]})", "missing field `end`"},
    };
    for (const auto& [text, error] : refused) {
        auto read = json::from_text<Effect>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().message().starts_with(error)) << read.error().message();
    }
}

}  // namespace
}  // namespace tavik::previz_effects

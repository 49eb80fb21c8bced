// The whole scene check at its edges: the cut rules come first, the limits
// are read from their built-in text, effects and lights meet their counts,
// and the shot pages' own reading of the scene is its last step. The
// largest scene the limits allow passes.

#include "previz_scene_checks/validate.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "previz_scene/scene.hpp"
#include "previz_scene_checks/scene_limits.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "utils/json/value.hpp"

namespace tavik::previz_scene::checks {
namespace {

using nlohmann::json;

json base_scene() {
    return json::parse(test::read_text(std::filesystem::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
}

json light(const std::string& id, std::optional<bool> shadow = std::nullopt, std::optional<bool> key = std::nullopt) {
    json l = {{"id", id},          {"name", "Lamp " + id}, {"kind", "point"},    {"position", {0, 3, 0}},
              {"target", {0, 0, 0}}, {"color", "#ffeedd"},  {"intensity", 100}};
    if (shadow) l["shadow"] = *shadow;
    if (key) l["key"] = *key;
    return l;
}

// Each live for two seconds of its own, so the per-frame load stays low.
json effects(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"id", "fx" + std::to_string(i)},
                        {"name", "Smoke"},
                        {"start", 3 * i},
                        {"end", 3 * i + 1},
                        {"position", {0, 0, 0}}});
    }
    return list;
}

std::string verdict(const json& document) {
    auto scene = tavik::json::from_value<Scene>(document);
    if (!scene) return "<unread: " + scene.error().to_string() + ">";
    auto checked = validate(*scene);
    return checked ? "<ok>" : checked.error().to_string();
}

TEST(SceneCheck, LimitsComeFromTheirBuiltInText) {
    EXPECT_EQ(builtin_limits_text().size(), 23u);
    auto limits = read_limits(builtin_limits_text());
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->max_effects, 64u);
    // Strict: an extra key, a missing one or trailing text is refused.
    for (const char* bad : {R"({"maxEffects":64,"more":1})", "{}", R"({"maxEffects":64} x)"}) {
        auto read = read_limits(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_TRUE(read.error().to_string().starts_with("Edit rejected: invalid built-in scene limits: ")) << bad;
    }
}

TEST(SceneCheck, EdgesAnswerTheFirstBrokenRule) {
    struct Edge {
        const char* what;
        std::function<void(json&)> change;
        const char* error;  // nullptr: passes
    };
    const std::vector<Edge> edges = {
        {"fps 0 is the cuts' refusal", [](json& s) { s["fps"] = 0; }, "camera cuts need a positive frame rate"},
        {"fps 0 without cuts too",
         [](json& s) {
             s["fps"] = 0;
             s["camera_cuts"] = json::array();
         },
         "camera cuts need a positive frame rate"},
        {"fps 240.5", [](json& s) { s["fps"] = 240.5; }, "fps 240.5 must be above 0 and at most 240"},
        {"fps 300", [](json& s) { s["fps"] = 300; }, "fps 300 must be above 0 and at most 240"},
        {"version 2", [](json& s) { s["version"] = 2; }, "scene version 2 is not 1"},
        {"a gap wins over version 2",
         [](json& s) {
             s["version"] = 2;
             s["camera_cuts"][1]["start_sec"] = 2.5;
         },
         "camera cuts must be contiguous, without gaps or overlaps"},
        {"121 characters with surrounding spaces", [](json& s) { s["name"] = " " + std::string(119, 'a') + " "; },
         "scene: name must be 1-120 characters"},
        {"Cam and cam are two ids",
         [](json& s) {
             s["set"][0]["id"] = "Cam";
             s["cameras"][0]["id"] = "cam";
             s["camera_cuts"][0]["camera_id"] = "cam";
         },
         nullptr},
        {"a light reusing a piece's id fails at the light",
         [](json& s) { s["lights"] = json::array({light("d1")}); },
         R"(two things in the scene share the id "d1")"},
        {"an effect reusing a camera's id", [](json& s) {
             s["effects"] = effects(1);
             s["effects"][0]["id"] = "c2";
         },
         R"(two things in the scene share the id "c2")"},
        {"an effect's name", [](json& s) {
             s["effects"] = effects(1);
             s["effects"][0]["name"] = " ";
         },
         "fx0: name must be 1-120 characters"},
        {"64 effects", [](json& s) { s["effects"] = effects(64); }, nullptr},
        {"65 effects, before any is examined",
         [](json& s) {
             s["effects"] = effects(65);
             s["effects"][0]["id"] = "bad id";
         },
         "a scene holds at most 64 effect emitters"},
        {"17 emitters live together",
         [](json& s) {
             s["effects"] = effects(17);
             for (json& e : s["effects"]) {
                 e["start"] = 0;
                 e["end"] = 1;
             }
         },
         "a frame draws at most 16 effect emitters at once; 17 are live together (fx0, fx1, fx2, fx3, fx4, fx5, fx6, "
         "fx7, fx8, fx9, fx10, fx11, fx12, fx13, fx14, fx15, fx16): end one before another starts, or remove one"},
        {"nine shadow casters",
         [](json& s) {
             for (int i = 0; i < 9; ++i) s["lights"].push_back(light("l" + std::to_string(i)));
         },
         "at most 8 authored lights cast shadows; set shadow false on the rest (a practical or a fill needs none)"},
        {"eight casters and 24 without shadows",
         [](json& s) {
             for (int i = 0; i < 8; ++i) s["lights"].push_back(light("l" + std::to_string(i)));
             for (int i = 8; i < 32; ++i) s["lights"].push_back(light("l" + std::to_string(i), false));
         },
         nullptr},
        {"33 lights",
         [](json& s) {
             for (int i = 0; i < 33; ++i) s["lights"].push_back(light("l" + std::to_string(i), false));
         },
         "a scene supports at most 32 authored lights"},
        {"two key lights",
         [](json& s) {
             s["lights"] = json::array({light("k1", false, true), light("k2", false, true), light("k3", false, false)});
         },
         "only one authored light can be the key"},
        {"one key among many", [](json& s) {
             s["lights"] = json::array({light("k1", false, true), light("k2", false, false), light("k3")});
         },
         nullptr},
        {"a light's own rule",
         [](json& s) {
             s["lights"] = json::array({light("l1")});
             s["lights"][0]["color"] = "white";
         },
         "l1: light needs finite positions within \u00b11000 m, a nonzero direction, #rrggbb, intensity 0-1000000, "
         "range 0-1000 m, angle 1-90\u00b0 and softness 0-1"},
        {"a level wheelie",
         [](json& s) {
             s["set"].push_back({{"id", "bike"}, {"name", "Bike"}, {"kind", "motorcycle"}, {"position", {8, 0, 8}},
                                 {"size", {0.8, 1.1, 2.1}}, {"pitch", 0}, {"wheelie", {{"start", 0}, {"end", 1}}}});
         },
         nullptr},
        {"a pitched wheelie",
         [](json& s) {
             s["set"].push_back({{"id", "bike"}, {"name", "Bike"}, {"kind", "motorcycle"}, {"position", {8, 0, 8}},
                                 {"size", {0.8, 1.1, 2.1}}, {"pitch", 5}, {"wheelie", {{"start", 0}, {"end", 1}}}});
         },
         "bike: wheelie owns the motorcycle's lift; omit physics, held, pitch and roll"},
        {"an exit on a middle mark",
         [](json& s) {
             s["actors"][0]["marks"].push_back({{"t", 5}, {"position", {3, 2}}, {"facing", 0}, {"gait", "stand"}});
             s["actors"][0]["marks"][1]["exit"] = "d1";
         },
         "a1: exit must be on the actor's last mark"},
        // Step 14: only the shot pages' reading tests codes and spans.
        {"codes differing in case",
         [](json& s) { s["cameras"][1]["code"] = "1a"; },
         "two cameras share the shot code 1a"},
        {"in equal to out", [](json& s) { s["cameras"][0]["out"] = 0; }, "shot 1A ends at 0 before it starts at 0"},
        {"a code with a space", [](json& s) { s["cameras"][0]["code"] = "1 A"; },
         R"(shot code "1 A" must be 1-64 letters, digits, - or _)"},
        {"64 letters of another script", [](json& s) {
             std::string code;
             for (int i = 0; i < 64; ++i) code += "\u0436";
             s["cameras"][0]["code"] = code;
         },
         nullptr},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.what);
        json document = base_scene();
        edge.change(document);
        EXPECT_EQ(verdict(document), edge.error == nullptr ? std::string("<ok>") : std::string("Edit rejected: ") + edge.error);
    }
}

TEST(SceneCheck, TheLargestSceneTheLimitsAllowPasses) {
    json document = base_scene();
    document["effects"] = effects(64);
    for (int i = 0; i < 8; ++i) document["lights"].push_back(light("l" + std::to_string(i)));
    for (int i = 8; i < 32; ++i) document["lights"].push_back(light("l" + std::to_string(i), false));
    json cuts = json::array();
    for (int i = 0; i < 1000; ++i) {
        cuts.push_back({{"camera_id", i % 2 == 0 ? "c1" : "c2"}, {"start_sec", i}, {"end_sec", i + 1}});
    }
    document["camera_cuts"] = cuts;
    for (int i = 0; i < 500; ++i) {
        const double x = -400.0 + i;
        document["set"].push_back({{"id", "crate" + std::to_string(i)},
                                   {"name", "Crate"},
                                   {"position", {x, 0, 20}},
                                   {"size", {0.5, 0.5, 0.5}},
                                   {"marks", json::array({{{"t", 0}, {"position", {x, 0, 20}}, {"size", {0.5, 0.5, 0.5}}, {"rotationY", 0}},
                                                          {{"t", 2}, {"position", {x, 0, 25}}, {"size", {0.5, 0.5, 0.5}}, {"rotationY", 90}}})}});
    }
    EXPECT_EQ(verdict(document), "<ok>");
    document["camera_cuts"].push_back({{"camera_id", "c1"}, {"start_sec", 1000}, {"end_sec", 1001}});
    EXPECT_EQ(verdict(document), "Edit rejected: a scene can contain at most 1000 camera cuts");
}

}  // namespace
}  // namespace tavik::previz_scene::checks

// Keys no record knows: set aside in one read, in the same order and with
// the same limit as reading again after taking out each refused key (a
// copy of that loop is the reference here), and put back where they were.

#include "previz_scene/unknown.hpp"

#include "previz_scene/document_keeping.hpp"

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::previz_scene {
namespace {

// The reference: read, and on an unknown-field refusal take that key out of
// the object at the failing path, keep it, and read again.
json::Result<std::pair<Scene, std::vector<Unknown>>> keep_by_rereading(nlohmann::json document) {
    const nlohmann::json original = document;
    std::vector<Unknown> kept;
    for (;;) {
        auto read = json::from_value_tracking_path<Scene>(document);
        if (read) return std::pair<Scene, std::vector<Unknown>>{std::move(*read), std::move(kept)};
        const std::string& message = read.error().error.message();
        if (message.rfind("unknown field `", 0) != 0 || kept.size() == kMaxKeptKeys) {
            return std::unexpected(read.error().error);
        }
        const std::size_t end = message.find('`', 15);
        const std::string key = message.substr(15, end - 15);
        nlohmann::json* at = &document;
        std::vector<UnknownStep> steps;
        for (const json::PathStep& step : read.error().path) {
            if (const auto* k = std::get_if<std::string>(&step)) {
                at = &(*at)[*k];
                steps.push_back({UnknownStep::Kind::Key, *k, 0});
            } else {
                const std::size_t i = std::get<std::size_t>(step);
                at = &(*at)[i];
                if (at->is_object() && at->contains("id") && (*at)["id"].is_string()) {
                    steps.push_back({UnknownStep::Kind::Id, (*at)["id"].get<std::string>(), i});
                } else {
                    steps.push_back({UnknownStep::Kind::Index, {}, i});
                }
            }
        }
        kept.push_back(Unknown{steps, key, (*at)[key]});
        at->erase(key);
    }
}

constexpr const char* kScene = R"({"version":1,"id":"x","name":"K","fps":24,
  "set":[{"id":"p1","name":"A","position":[0,0,0],"size":[1,1,1],"tag":"blue",
          "marks":[{"t":0,"position":[0,0,0],"size":[1,1,1],"rotationY":0,"ease":2}]},
         {"id":"p2","name":"B","position":[0,0,0],"size":[1,1,1]}],
  "actors":[{"id":"a1","name":"Ann","height":1.7,"marks":[{"t":0,"position":[1,2],"facing":0,"gait":"walk","mood":"calm"}],
             "appearance":{"hair":{"style":"bob","shine":1}}}],
  "cameras":[{"id":"c1","code":"1A","in":0,"out":1,"sensor":{"width":1,"height":1,"iso":800},"marks":[]}],
  "notes":"kept","zeta":[1,2]})";

TEST(Unknown, OneReadKeepsWhatRereadingKeeps) {
    const char* documents[] = {
        kScene,
        R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[]})",
        // An unknown key before a failure for another reason: that failure.
        R"({"version":1,"id":"x","name":"K","fps":24,"set":[{"id":"p","zz":1,"name":"A","position":[0,0],"size":[1,1,1]}],"actors":[],"cameras":[]})",
        // A key under an enumeration's variant is no unknown field.
        R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[{"id":"a","name":"A","height":1,"marks":[{"t":0,"position":[0,0],"facing":0,"gait":{"walk":{"x":1}}}]}],"cameras":[]})",
        // Elements without an id are found by position.
        R"([1,"x","K",24,[],[],[{"id":"c","code":"1","in":0,"out":1,"marks":[{"t":0,"q":1},{"t":1,"q":2}]}],[{"camera_id":"c","start_sec":0,"end_sec":1,"fade":1}]])",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        const nlohmann::json doc = nlohmann::json::parse(text);
        auto structural = unknown::deserialize_keeping(doc);
        auto reference = keep_by_rereading(doc);
        ASSERT_EQ(structural.has_value(), reference.has_value());
        if (structural) {
            EXPECT_EQ(structural->first, reference->first);
            EXPECT_EQ(structural->second, reference->second);
        } else {
            EXPECT_EQ(structural.error(), reference.error());
        }
    }
    auto kept = unknown::deserialize_keeping(nlohmann::json::parse(kScene));
    ASSERT_TRUE(kept);
    std::vector<std::string> keys;
    for (const Unknown& u : kept->second) keys.push_back(u.key);
    // Object keys are read in sorted order, as the value holds them.
    EXPECT_EQ(keys, (std::vector<std::string>{"shine", "mood", "iso", "notes", "ease", "tag", "zeta"}));
    EXPECT_EQ(kept->second[5].path,
              (std::vector<UnknownStep>{{UnknownStep::Kind::Key, "set", 0}, {UnknownStep::Kind::Id, "p1", 0}}));
}

TEST(Unknown, LimitOfTenThousandKeys) {
    for (std::size_t count : {kMaxKeptKeys, kMaxKeptKeys + 1}) {
        nlohmann::json doc = nlohmann::json::parse(R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[]})");
        for (std::size_t i = 0; i < count; ++i) doc["k" + std::to_string(100000 + i)] = i;
        auto kept = unknown::deserialize_keeping(doc);
        if (count == kMaxKeptKeys) {
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->second.size(), kMaxKeptKeys);
        } else {
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().message().rfind("unknown field `k110000`", 0), 0u) << kept.error().message();
        }
    }
}

TEST(Unknown, PutBackWhereTheyWere) {
    auto kept = unknown::deserialize_keeping(nlohmann::json::parse(kScene));
    ASSERT_TRUE(kept);
    Scene scene = kept->first;
    // Reordered: the key follows its piece by id.
    std::swap(scene.set[0], scene.set[1]);
    nlohmann::json written = *json::to_value(scene, kSceneCompact);
    unknown::restore(written, kept->second);
    EXPECT_EQ(written["set"][1]["tag"], "blue");
    EXPECT_EQ(written["set"][1]["marks"][0]["ease"], 2);
    EXPECT_FALSE(written["set"][0].contains("tag"));
    EXPECT_EQ(written["notes"], "kept");
    EXPECT_EQ(written["cameras"][0]["sensor"]["iso"], 800);
    EXPECT_EQ(written["actors"][0]["appearance"]["hair"]["shine"], 1);
    // Removed: its keys are dropped, the others stay.
    scene.set.pop_back();
    written = *json::to_value(scene, kSceneCompact);
    unknown::restore(written, kept->second);
    EXPECT_EQ(written["set"].size(), 1u);
    EXPECT_FALSE(written["set"][0].contains("tag"));
    EXPECT_EQ(written["notes"], "kept");
    // A member written by the record wins over a kept one of that name.
    std::vector<Unknown> clash{{{}, "name", "old"}};
    unknown::restore(written, clash);
    EXPECT_EQ(written["name"], "K");
}

// The file text: declaration order without kept keys, sorted keys with them.
TEST(Unknown, FileTextWithAndWithoutKeptKeys) {
    auto read = unknown::deserialize_keeping(nlohmann::json::parse(
        R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[],"notes":"n"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*document_keeping(read->first, {}),
              "{\n  \"version\": 1,\n  \"id\": \"x\",\n  \"name\": \"K\",\n  \"fps\": 24.0,\n  \"set\": [],\n"
              "  \"actors\": [],\n  \"cameras\": [],\n  \"camera_cuts\": []\n}\n");
    EXPECT_EQ(*document_keeping(read->first, read->second),
              "{\n  \"actors\": [],\n  \"camera_cuts\": [],\n  \"cameras\": [],\n  \"fps\": 24.0,\n  \"id\": \"x\",\n"
              "  \"name\": \"K\",\n  \"notes\": \"n\",\n  \"set\": [],\n  \"version\": 1\n}\n");
}

}  // namespace
}  // namespace tavik::previz_scene

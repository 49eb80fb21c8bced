#include "local_models/package_schema.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/local_models/package_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_models {
namespace {

std::string manifest_outcome(const std::string& text) {
    auto r = json::from_text<ModelPackage>(text);
    return r ? "ok" : r.error().to_string();
}

TEST(ModelPackage, KeysInAnyOrderReadAlikeAndWriteInTableOrder) {
    const auto fixture = test::manifest();
    nlohmann::ordered_json reversed;
    std::vector<std::string> keys;
    for (const auto& [k, v] : fixture.items()) keys.push_back(k);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) reversed[*k] = fixture[*k];
    ASSERT_EQ(reversed.dump().substr(0, 10), R"({"recipes")");

    auto a = json::from_text<ModelPackage>(test::bytes(fixture));
    auto b = json::from_text<ModelPackage>(test::bytes(reversed));
    ASSERT_TRUE(a) << a.error().to_string();
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*a, *b);
    const std::string written = *json::to_text(*b);
    EXPECT_EQ(written.substr(0, 60), R"({"schema_version":1,"id":"local:sample-model","version":"1.0)");
    // The capabilities without reference counts: exactly the ten keys; the
    // seed and the unset memory value as null.
    EXPECT_NE(written.find(R"("first_frame":true,"last_frame":false,"source_video":false,"audio":false},"defaults")"),
              std::string::npos);
    EXPECT_NE(written.find(R"("seed":null)"), std::string::npos);
    EXPECT_NE(written.find(R"({"accelerator":"nvidia","reserve_vram_bytes":1024,"minimum_free_vram_bytes":null})"),
              std::string::npos);
    auto again = json::from_text<ModelPackage>(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *b);
}

TEST(ModelPackage, ReadingRules) {
    struct Case {
        const char* what;
        void (*change)(nlohmann::ordered_json&);
        std::string expected;  // "ok" or the reader's whole message with its position
    };
    const Case cases[] = {
        {"no mark", [](auto& m) { m.erase("mark"); }, "missing field `mark` at line 1 column "},
        {"extra top-level key", [](auto& m) { m["extra"] = 1; },
         "unknown field `extra`, expected one of `schema_version`, `id`, `version`, `label`, `description`, "
         "`mark`, `license_url`, `runtime`, `hardware`, `artifacts`, `recipes` at line 1 column "},
        {"extra description key", [](auto& m) { m["description"]["fr"] = "x"; },
         "unknown field `fr`, expected `en` or `ko` at line 1 column "},
        {"extra artifact key", [](auto& m) { m["artifacts"][0]["x"] = 1; },
         "unknown field `x`, expected one of `id`, `role`, `file_name`, `size_bytes`, `sha256`, `url` at line 1 column "},
        {"extra runtime key", [](auto& m) { m["runtime"]["x"] = 1; },
         "unknown field `x`, expected one of `id`, `adapter`, `min_app_version`, `platforms` at line 1 column "},
        {"extra hardware key", [](auto& m) { m["hardware"]["x"] = 1; },
         "unknown field `x`, expected one of `accelerator`, `reserve_vram_bytes`, `minimum_free_vram_bytes` at line 1 column "},
        {"extra resolution key", [](auto& m) { m["recipes"][0]["capabilities"]["resolutions"][0]["fps"] = 1; },
         "unknown field `fps`, expected one of `id`, `label`, `width`, `height`, `aspect_ratio` at line 1 column "},
        {"hardware with only the accelerator", [](auto& m) { m["hardware"] = {{"accelerator", "nvidia"}}; }, "ok"},
        {"capabilities without audio", [](auto& m) { m["recipes"][0]["capabilities"].erase("audio"); },
         "missing field `audio` at line 1 column "},
        {"reference images null", [](auto& m) { m["recipes"][0]["capabilities"]["reference_images"] = nullptr; }, "ok"},
        {"schema version as text", [](auto& m) { m["schema_version"] = "1"; },
         "invalid type: string \"1\", expected u32 at line 1 column "},
        {"schema version 1.5", [](auto& m) { m["schema_version"] = 1.5; },
         "invalid type: floating point `1.5`, expected u32 at line 1 column "},
        {"schema version -1", [](auto& m) { m["schema_version"] = -1; },
         "invalid value: integer `-1`, expected u32 at line 1 column "},
        {"schema version 2 reads", [](auto& m) { m["schema_version"] = 2; }, "ok"},
        {"empty lists and a zero size read", [](auto& m) {
             m["artifacts"][0]["size_bytes"] = 0;
             m["recipes"] = nlohmann::ordered_json::array();
             m["runtime"]["platforms"] = nlohmann::ordered_json::array();
         }, "ok"},
        {"seed as a number", [](auto& m) { m["recipes"][0]["defaults"]["seed"] = 7; },
         "invalid type: integer `7`, expected a string at line 1 column "},
        {"graph as text reads", [](auto& m) { m["recipes"][0]["variants"][0]["graph"] = "g"; }, "ok"},
        {"description as a list", [](auto& m) { m["description"] = nlohmann::ordered_json::array({"a"}); },
         "invalid length 1, expected struct LocalizedDescription with 2 elements at line 1 column "},
        {"runtime as text", [](auto& m) { m["runtime"] = "r"; },
         "invalid type: string \"r\", expected struct PackageRuntime at line 1 column "},
    };
    for (const Case& c : cases) {
        auto m = test::manifest();
        c.change(m);
        const std::string got = manifest_outcome(test::bytes(m));
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << "\n got: " << got;
    }
}

TEST(ModelPackage, TextRules) {
    const std::string valid = test::bytes(test::manifest());
    EXPECT_EQ(manifest_outcome(valid + "\n"), "ok");
    EXPECT_EQ(manifest_outcome(valid + " {}").substr(0, 19), "trailing characters");
    // Two `label` keys in the top-level object.
    std::string twice = valid;
    twice.insert(1, R"("label":"Other",)");
    EXPECT_EQ(manifest_outcome(twice).substr(0, 25), "duplicate field `label` a");
    // Python's reader, told to keep every pair, confirms that the fixture
    // does repeat the key and the valid one does not.
    const auto repeats = [](const std::string& text) {
        test::write_file_for_python(text);
        return test::python_repeats_keys();
    };
    EXPECT_TRUE(repeats(twice));
    EXPECT_FALSE(repeats(valid));
}

// The array form of a record reads its values in declaration order.
TEST(ModelPackage, ArrayFormOfARecord) {
    auto m = test::manifest();
    m["recipes"][0]["capabilities"]["frame_alignment"] = nlohmann::ordered_json::array({8, 1});
    m["description"] = nlohmann::ordered_json::array({"A sample", "샘플"});
    auto r = json::from_text<ModelPackage>(test::bytes(m));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->recipes[0].capabilities.frame_alignment, (FrameAlignment{8, 1}));
    EXPECT_EQ(r->description.ko, "샘플");
}

// 127 levels of nesting, counting the top-level object, are accepted; 128
// are not, and the limit covers the recipe graphs.
TEST(ModelPackage, NestingLimitCoversTheGraphs) {
    auto nested = [](int graph_levels) {
        auto m = test::manifest();
        m["recipes"][0]["variants"][0]["graph"] = "@graph@";
        std::string g = "1";
        for (int i = 0; i < graph_levels; ++i) g = "[" + g + "]";
        std::string text = test::bytes(m);
        text.replace(text.find(R"("@graph@")"), 9, g);
        return manifest_outcome(text);
    };
    // The graph sits at depth 5: manifest, recipes, recipe, variants, variant.
    EXPECT_EQ(nested(122), "ok");
    EXPECT_EQ(nested(123).substr(0, 24), "recursion limit exceeded");
}

TEST(RecipeDefaults, SeedIsWrittenAsNullAndReadsBack) {
    const RecipeDefaults d{"r720", 49, std::nullopt};
    const std::string text = *json::to_text(d);
    EXPECT_EQ(text, R"({"resolution_id":"r720","frames":49,"seed":null})");
    EXPECT_EQ(*json::from_text<RecipeDefaults>(text), d);
    auto bad = json::from_value<RecipeDefaults>(nlohmann::json::array({1}));
    ASSERT_FALSE(bad);
    auto scalar = json::from_value<RecipeDefaults>(nlohmann::json(3));
    ASSERT_FALSE(scalar);
    EXPECT_EQ(scalar.error().to_string(), "invalid type: integer `3`, expected struct RecipeDefaults");
}

}  // namespace
}  // namespace tavik::local_models

// The scene document: its three text forms byte for byte, checked against
// Python's and jq's reading of the same texts, and the scene's own reading
// rules (required lists, the array form, omissions, refusals).

#include "previz_scene/scene.hpp"

#include <cstdlib>

#include "src/previz_scene/record_cases.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::previz_scene {
namespace {

using testing::check_record_case;
using testing::RecordCase;

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / name;
}

// The pretty text without its layout: white space outside strings removed.
std::string without_layout(const std::string& pretty) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (in_string) {
            out += c;
            if (c == '\\') {
                out += pretty[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

TEST(Scene, FixtureInEveryForm) {
    const std::string input = test::read_text(fixture("kitchen.json"));
    const std::string expected_pretty = test::read_text(fixture("kitchen.pretty.json"));
    ASSERT_FALSE(input.empty());
    auto scene = json::from_text<Scene>(input);
    ASSERT_TRUE(scene) << scene.error().to_string();
    EXPECT_EQ(*json::from_value<Scene>(nlohmann::json::parse(input)), *scene);
    EXPECT_EQ(*json::from_value_tracking_path<Scene>(nlohmann::json::parse(input)), *scene);

    const std::string pretty = *json::to_text(*scene, kScenePretty) + "\n";
    EXPECT_EQ(pretty, expected_pretty);
    EXPECT_EQ(pretty.find(" \n"), std::string::npos);
    const std::string compact = *json::to_text(*scene, kSceneCompact);
    EXPECT_EQ(compact, without_layout(expected_pretty));
    EXPECT_EQ(*json::from_text<Scene>(compact), *scene);
    EXPECT_EQ(*json::from_text<Scene>(pretty), *scene);
    // The value form's text lists keys sorted, "actors" first.
    const nlohmann::json value = *json::to_value(*scene, kSceneCompact);
    const std::string sorted = *json::to_canonical_json(value);
    EXPECT_EQ(sorted.rfind(R"({"actors":[{"height":1.7,"id":"a1",)", 0), 0u) << sorted;
    EXPECT_EQ(*json::from_text<Scene>(sorted), *scene);

    // Outside readers take the three texts for the same document, and jq's
    // sorted form of the compact text is the value form's.
    test::ScratchDir dir("previz-scene-forms");
    test::write_text(dir.path() / "pretty.json", pretty);
    test::write_text(dir.path() / "compact.json", compact);
    test::write_text(dir.path() / "sorted.json", sorted);
    const std::string d = dir.path().string();
    const std::string python = "python3 -c 'import json,sys; f=[json.load(open(p)) for p in sys.argv[1:]]; "
                               "sys.exit(0 if f[0]==f[1]==f[2] else 1)' " +
                               d + "/pretty.json " + d + "/compact.json " + d + "/sorted.json";
    EXPECT_EQ(std::system(python.c_str()), 0);
    const std::string jq = "jq -S -c . " + d + "/compact.json > " + d + "/jq.json && python3 -c 'import json,sys; "
                           "a,b=[json.load(open(p)) for p in sys.argv[1:]]; sys.exit(0 if a==b else 1)' " +
                           d + "/jq.json " + d + "/sorted.json && test \"$(jq -S -c 'keys' " + d +
                           "/sorted.json)\" = '[\"actors\",\"camera_cuts\",\"cameras\",\"fps\",\"id\",\"lights\","
                           "\"made\",\"name\",\"set\",\"version\"]'";
    EXPECT_EQ(std::system(jq.c_str()), 0);
}

TEST(Scene, NewSceneFileText) {
    const Scene s{1, "3f9c0a7b12de", "Kitchen", 24, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(*json::to_text(s, kScenePretty) + "\n",
              "{\n"
              "  \"version\": 1,\n"
              "  \"id\": \"3f9c0a7b12de\",\n"
              "  \"name\": \"Kitchen\",\n"
              "  \"fps\": 24.0,\n"
              "  \"set\": [],\n"
              "  \"actors\": [],\n"
              "  \"cameras\": [],\n"
              "  \"camera_cuts\": []\n"
              "}\n");
}

TEST(Scene, ReadingRules) {
    const char* kEmpty =
        R"({"version":1,"id":"x","name":"K","fps":24.0,"set":[],"actors":[],"cameras":[],"camera_cuts":[]})";
    const char* kEmptySorted =
        R"({"actors":[],"camera_cuts":[],"cameras":[],"fps":24.0,"id":"x","name":"K","set":[],"version":1})";
    const RecordCase cases[] = {
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[]})", kEmpty, kEmptySorted},
        {R"({"made":[],"lights":[],"effects":[],"camera_cuts":[],"cameras":[],"actors":[],"set":[],"fps":24,"name":"K","id":"x","version":1})",
         kEmpty, kEmptySorted},
        {R"([1,"x","K",24,[],[],[]])", kEmpty, kEmptySorted},
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[],"effects":[{"rate":3,"source":"a1","id":"e1","name":"S","start":0,"end":2,"position":[0,1,0]}]})",
         R"({"version":1,"id":"x","name":"K","fps":24.0,"set":[],"actors":[],"cameras":[],"camera_cuts":[],"effects":[{"id":"e1","name":"S","start":0.0,"end":2.0,"position":[0.0,1.0,0.0],"source":"a1","rate":3.0}]})",
         R"({"actors":[],"camera_cuts":[],"cameras":[],"effects":[{"end":2.0,"id":"e1","name":"S","position":[0.0,1.0,0.0],"rate":3.0,"source":"a1","start":0.0}],"fps":24.0,"id":"x","name":"K","set":[],"version":1})"},
        {R"([1,"x","K",24,[],[]])", nullptr, nullptr, "invalid length 6, expected struct Scene with 11 elements"},
        {R"([1,"x","K",24,[],[],[],[],[],[],[],[]])", nullptr, nullptr,
         "invalid length 12, expected fewer elements in array", "trailing characters"},
        {R"({"version":1.0,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[]})", nullptr, nullptr,
         "invalid type: floating point `1`, expected u32"},
        {R"({"version":-1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[]})", nullptr, nullptr,
         "invalid value: integer `-1`, expected u32"},
        {R"({"version":"1","id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[]})", nullptr, nullptr,
         "invalid type: string \"1\", expected u32"},
        {R"({"version":1,"id":"x","name":"K","fps":"24","set":[],"actors":[],"cameras":[]})", nullptr, nullptr,
         "invalid type: string \"24\", expected f64"},
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[],"camera_cuts":null})",
         nullptr, nullptr, "invalid type: null, expected a sequence"},
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[]})", nullptr, nullptr,
         "missing field `cameras`"},
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[],"notes":""})", nullptr,
         nullptr,
         "unknown field `notes`, expected one of `version`, `id`, `name`, `fps`, `set`, `actors`, `cameras`, "
         "`camera_cuts`, `effects`, `lights`, `made`"},
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[],"lights":[{"name":"L"}]})",
         nullptr, nullptr, "missing field `id`"},
        {R"({"version":1,"id":"x","name":"K","fps":24,"set":[],"actors":[],"cameras":[],"effects":[{"id":"e","source":3}]})",
         nullptr, nullptr, "invalid type: integer `3`, expected a string"},
        {R"("scene")", nullptr, nullptr, "invalid type: string \"scene\", expected struct Scene"},
    };
    for (const RecordCase& c : cases) check_record_case<Scene>(c);
    // A key given twice: refused in text; in a value the last one has won.
    const char* twice = R"({"version":1,"id":"x","name":"A","name":"B","fps":24,"set":[],"actors":[],"cameras":[]})";
    EXPECT_EQ(json::from_text<Scene>(twice).error().message(), "duplicate field `name`");
    EXPECT_EQ(json::from_value<Scene>(*json::parse_value(twice))->name, "B");
}

}  // namespace
}  // namespace tavik::previz_scene

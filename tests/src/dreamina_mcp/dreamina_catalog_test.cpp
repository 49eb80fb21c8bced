#include "dreamina_mcp/dreamina_catalog.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina::catalog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;

TEST(DreaminaCatalogOptions, RangesAndValues) {
    struct Case { const char* flag; const char* want; };
    const Case cases[] = {
        {R"({"values":["a","b"],"min":1,"max":3})", R"(["a","b"])"},
        {R"({"min":1,"max":5})", "[1,2,3,4,5]"},
        {R"({"min":0,"max":1,"step":0.25})", "[0,0.25,0.5,0.75,1]"},
        {R"({"min":0,"max":100,"step":1})", "[]"},
        {R"({"min":0,"max":60})", "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60]"},
        {R"({"min":1,"max":5,"step":0})", "[]"},
        {R"({"min":1,"max":5,"step":-1})", "[]"},
        {R"({"min":"1","max":5})", "[]"},
        {R"({"min":0.1,"max":0.3,"step":0.1})", "[0.1,0.2,0.30000000000000004]"},
    };
    for (const auto& c : cases) EXPECT_EQ(flag_options(json::parse(c.flag)), json::parse(c.want)) << c.flag;

    const json half = flag_options(json::parse(R"({"min":2,"max":12,"step":0.5})"));
    ASSERT_EQ(half.size(), 21u);
    EXPECT_TRUE(half[0].is_number_integer());
    EXPECT_TRUE(half[1].is_number_float());
    EXPECT_EQ(half[20], 12);
    EXPECT_TRUE(half[20].is_number_integer());
}

TEST(DreaminaCatalogFlags, SkipFlagsTheRequestSetsAndDuplicates) {
    const json record = json::parse(R"({"model":"m","modes":[
        {"name":"t2v","flags":[{"flag":"--ratio"},{"flag":"--model"},{"flag":"--duration"},{"flag":"-duration"},{"flag":7},{"flag":"---"}]},
        {"name":"m2v","flags":[{"flag":"--seed"}]},
        {"name":"t2v","flags":[{"flag":"--Prompt"},{"flag":"--ref"},{"flag":"--count"},{"flag":"mode"},{"flag":"prompt"}]}]})");
    EXPECT_EQ(mode_flags(record, "t2v"), (std::vector<std::string>{"duration", "", "Prompt"}));
    EXPECT_EQ(mode_flags(record, "m2v"), (std::vector<std::string>{"seed"}));
    EXPECT_TRUE(mode_flags(record, "first_last_frame").empty());
    EXPECT_TRUE(mode_flags(json::parse(R"({"modes":{"name":"t2v"}})"), "t2v").empty());
}

TEST(DreaminaCatalogRows, OneRowPerModelAndBaseMode) {
    const json listing = json::parse(R"({"items":[
        {"model":"seed-1","aliases":["Seed One"],"modes":[
            {"name":"t2v","flags":[{"flag":"--ratio","values":["16:9","9:16"]},{"flag":"--model"},
                                   {"flag":"--duration","values":[5,10],"required":true},{"flag":"-duration","values":[5,10]},
                                   {"flag":"--seed","min":0,"max":99999}]},
            {"name":"first_last_frame","references":{"max":2}},
            {"name":"m2v","references":{"max":4,"types":[{"mediaType":"image","max":3}]}}]},
        {"model":"plain","aliases":[3],"modes":[{"name":"t2v"},{"name":"t2v"}]},
        {"aliases":["no id"],"modes":[{"name":"t2v"}]},
        {"model":"images-only","modes":[{"name":"t2i"}]}]})");
    const json rows = capability_rows(GenerationKind::video, listing);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], json::parse(R"({"aspect_ratios":["16:9","9:16"],"connector_id":"dreamina","id":"t2v/seed-1",
        "max_total_references":4,"medias":[{"max":3,"roles":["image_references"],"type":"image"}],"name":"Seed One",
        "output_type":"video","parameters":[{"default":5,"name":"duration","options":[5,10]},{"name":"duration","options":[5,10]},
        {"max":99999,"min":0,"name":"seed"}],"provider_name":"Dreamina","quote_mode":"preflight","supports_end_frame":true})"));
    EXPECT_EQ(rows[1]["name"], "plain");
    EXPECT_EQ(rows[1]["aspect_ratios"], json::array());
    EXPECT_EQ(rows[1]["max_total_references"], nullptr);
    EXPECT_EQ(rows[1]["supports_end_frame"], false);
    EXPECT_EQ(rows[2], rows[1]);
    EXPECT_EQ(rows[3]["id"], "t2v/");
    EXPECT_EQ(rows[3]["name"], "no id");

    const json images = capability_rows(GenerationKind::image, listing);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["id"], "t2i/images-only");
    EXPECT_EQ(images[0]["medias"], json::array());
    EXPECT_EQ(images[0]["max_total_references"], nullptr);
    EXPECT_TRUE(capability_rows(GenerationKind::image, json::parse(R"({"items":{"model":"x"}})")).empty());
}

class DreaminaListedFlagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        dreamina::runtime()->catalogue_cache.clear();
        write_text(fixtures_ / "list.stdout",
                   R"({"ok":true,"data":{"items":[{"model":"m1","modes":[{"name":"t2i","flags":[{"flag":"--quality"},{"flag":"--ratio"}]}]}]}})");
    }
    void TearDown() override { dreamina::runtime()->catalogue_cache.clear(); }

    std::expected<std::vector<std::string>, std::string> flags(const char* model) {
        return runtime::block_on(listed_flags(GenerationKind::image, json{{"model", model}}));
    }
    std::size_t listings() const {
        const std::string log = read_text(fixtures_ / "calls.log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    test::ScratchDir scratch_{"dreamina-catalog"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
};

TEST_F(DreaminaListedFlagsTest, ListsOnceThenAnswersFromTheCache) {
    auto got = flags("t2i/m1");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, std::vector<std::string>{"quality"});
    EXPECT_THAT(read_text(fixtures_ / "calls.log"), ::testing::HasSubstr(R"("mode", "list", "--type=image"])"));

    // A model the tool added after the listing is unknown until the next one.
    write_text(fixtures_ / "list.stdout",
               R"({"ok":true,"data":{"items":[{"model":"m1"},{"model":"m2","modes":[{"name":"t2i","flags":[{"flag":"--style"}]}]}]}})");
    EXPECT_EQ(flags("t2i/m2").error(), "Dreamina no longer lists m2. Pick another model.");
    EXPECT_EQ(listings(), 1u);
    ASSERT_TRUE(runtime::block_on(live_models(GenerationKind::image)));
    EXPECT_EQ(*flags("t2i/m2"), std::vector<std::string>{"style"});
    EXPECT_EQ(*flags("t2i/m1"), std::vector<std::string>{});

    EXPECT_EQ(flags("t2v/m1").error(), "t2v/m1 is not a Dreamina image model");
    EXPECT_EQ(listings(), 2u);
}

TEST_F(DreaminaListedFlagsTest, AFailedListingLeavesTheCacheAlone) {
    ASSERT_TRUE(flags("t2i/m1"));
    write_text(fixtures_ / "list.stdout", R"({"ok":false,"error":{"code":"c","message":"down"}})");
    EXPECT_EQ(runtime::block_on(live_models(std::nullopt)).error(), "c: down");
    EXPECT_EQ(*flags("t2i/m1"), std::vector<std::string>{"quality"});
}

}  // namespace
}  // namespace tavik::dreamina::catalog

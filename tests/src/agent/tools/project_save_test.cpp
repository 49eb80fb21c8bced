// The save tool's empty argument record and its error result.

#include "agent/tools/project_save.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::project_save {
namespace {

using Json = nlohmann::json;

TEST(ProjectSaveArgs, OnlyAnEmptyObjectOrArray) {
    for (const char* empty : {"{}", "[]", " { } ", "\n[ ]\t"}) {
        EXPECT_TRUE(json::from_text<SaveArgs>(empty)) << empty;
    }
    const auto keyed = json::from_text<SaveArgs>(R"({"force":true})");
    ASSERT_FALSE(keyed);
    EXPECT_TRUE(keyed.error().to_string().starts_with("unknown field `force`, there are no fields at line 1"))
        << keyed.error().to_string();
    for (const char* other : {"null", "1", "\"save\""}) {
        const auto read = json::from_text<SaveArgs>(other);
        ASSERT_FALSE(read) << other;
        EXPECT_NE(read.error().to_string().find("expected struct SaveArgs"), std::string::npos)
            << read.error().to_string();
    }
    EXPECT_FALSE(json::from_text<SaveArgs>("{} {}"));
}

TEST(ProjectSaveFailure, CutsAt512CharactersAndSaysSo) {
    const auto message = [](const ToolResult& r) {
        EXPECT_TRUE(r.is_error);
        return Json::parse(r.text).at("error").get<std::string>();
    };
    EXPECT_EQ(message(failure(std::string(512, 'm'))), std::string(512, 'm'));
    EXPECT_EQ(message(failure(std::string(513, 'm'))), std::string(512, 'm') + "...");
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "ß";
    std::string kept;
    for (int i = 0; i < 512; ++i) kept += "ß";
    EXPECT_EQ(message(failure(wide)), kept + "...");
    EXPECT_EQ(failure(TavikError::io("disk gone")).text, Json({{"error", TavikError::io("disk gone").to_string()}}).dump());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_save

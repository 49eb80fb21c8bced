// The tool listing and the help page, from a session's tool descriptions.

#include "tools.hpp"

#include <gtest/gtest.h>

namespace tavik::cli {
namespace {

using nlohmann::json;

const std::vector<json> kTools = {
    json::parse(R"({"name": "look_at_sequence", "description": "Renders frames. Returns pictures.\nMore.",
                    "inputSchema": {"properties": {"times_tc": {"type": "string", "description": "when"},
                                                   "size": {"type": ["integer", "null"]},
                                                   "box": {"type": "object", "required": ["w"],
                                                           "properties": {"w": {"type": "number"}, "h": {}}},
                                                   "marks": {"type": "array", "items": {"type": "string", "enum": ["a"]}}},
                                    "required": ["times_tc", "size"]}})"),
    json::parse(R"({"name": "save_project", "description": "Saves the PROJECT\r\nsecond line"})"),
    json::parse(R"({"description": "no name"})"),
    json::parse(R"({"name": "export_sequence", "description": 5, "inputSchema": {"properties": {}}})"),
};

TEST(CliTools, ListsEveryNamedToolWithSummaryAndParameters) {
    const auto printed = tools_listing(kTools, std::nullopt);
    EXPECT_EQ(printed.code, 0);
    EXPECT_EQ(printed.object["count"], 3);
    EXPECT_EQ(printed.object["next"], "tavik help <tool>");
    EXPECT_EQ(printed.object["tools"],
              json::parse(R"([
                {"name": "look_at_sequence", "summary": "Renders frames.",
                 "takes": "times_tc (required), size (required), box, marks"},
                {"name": "save_project", "summary": "Saves the PROJECT", "takes": null},
                {"name": "export_sequence", "summary": "", "takes": null}])"));
}

TEST(CliTools, SearchWordIsLoweredForDescriptionsNotForNames) {
    const auto by_description = tools_listing(kTools, std::string("PROJECT"));
    ASSERT_EQ(by_description.object["count"], 1);
    EXPECT_EQ(by_description.object["tools"][0]["name"], "save_project");
    // Names are matched by the lowered word, as they are.
    EXPECT_EQ(tools_listing(kTools, std::string("LOOK_AT")).object["count"], 1);
    const std::vector<json> capital = {{{"name", "GetStatus"}, {"description", "x"}}};
    EXPECT_EQ(tools_listing(capital, std::string("Status")).object["count"], 0);
    EXPECT_EQ(tools_listing(capital, std::string("tatus")).object["count"], 1);
}

TEST(CliTools, SummaryIsCutAt160Characters) {
    const std::vector<json> long_one = {{{"name", "t"}, {"description", std::string(200, 'a') + ". B"}}};
    EXPECT_EQ(tools_listing(long_one, std::nullopt).object["tools"][0]["summary"], std::string(160, 'a'));
    const std::vector<json> accented = {{{"name", "t"}, {"description", std::string(170, '\xc3') }}};
    (void)tools_listing(accented, std::nullopt);  // not UTF-8: cut by bytes, never past the end
}

TEST(CliHelp, DescribesFlagsFieldsAndAnExample) {
    auto printed = tool_help(kTools, "look_at_sequence");
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->object["example"], "tavik look_at_sequence --size <value> --times-tc <string>");
    EXPECT_EQ(printed->object["description"], "Renders frames. Returns pictures.\nMore.");
    EXPECT_EQ(printed->object["flags"], json::parse(R"([
      {"flag": "--box", "required": false, "type": "object", "about": null,
       "fields": {"h": {"type": null, "about": null, "required": false},
                  "w": {"type": "number", "about": null, "required": true}}},
      {"flag": "--marks", "required": false, "type": "array", "about": null,
       "items": {"type": "string", "about": null, "enum": ["a"]}},
      {"flag": "--size", "required": true, "type": ["integer", "null"], "about": null},
      {"flag": "--times-tc", "required": true, "type": "string", "about": "when"}])"));
}

TEST(CliHelp, ToolWithoutSchemaAndUnknownTool) {
    auto bare = tool_help(kTools, "save_project");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->object["flags"], json::array());
    EXPECT_EQ(bare->object["example"], "tavik save_project");
    auto missing = tool_help(kTools, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 2);
    EXPECT_EQ(missing.error().message, "no tool named nope in this session");
    EXPECT_EQ(missing.error().hint, "tavik tools [word]");
}

}  // namespace
}  // namespace tavik::cli

// Project ids by UUID: member names and values both read as UUIDs, written
// in one order whatever order they came in.

#include "types/project_model/project_id_map.hpp"

#include <gtest/gtest.h>

#include "src/types/record_table.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::project_model {
namespace {

TEST(ProjectIdMap, MatchesReferenceTable) {
    const std::map<std::string, types::testing::Outcomes> types{
        {"ProjectId", types::testing::outcomes_of<ProjectId>()},
        {"ProjectIdMap", types::testing::outcomes_of<ProjectIdMap>()},
    };
    EXPECT_GT(types::testing::check_table("project_id_cases.jsonl", types), 0u);
}

TEST(ProjectIdMap, WritesTheSameTextForTheSameMap) {
    const auto uuid = [](const char* text) { return utils::Uuid::parse(text).value(); };
    ProjectIdMap map;
    map[uuid("ffffffff-0000-4000-8000-000000000001")] =
        ProjectId(uuid("00000000-0000-4000-8000-0000000000aa"));
    map[uuid("00000000-0000-4000-8000-000000000002")] =
        ProjectId(uuid("00000000-0000-4000-8000-0000000000bb"));
    EXPECT_EQ(
        json::to_pretty_text(map).value(),
        "{\n"
        "  \"00000000-0000-4000-8000-000000000002\": \"00000000-0000-4000-8000-0000000000bb\",\n"
        "  \"ffffffff-0000-4000-8000-000000000001\": \"00000000-0000-4000-8000-0000000000aa\"\n"
        "}");
    EXPECT_EQ(json::from_value<ProjectIdMap>(json::to_value(map).value()).value(), map);
    EXPECT_EQ(json::to_text(ProjectIdMap{}).value(), "{}");
}

}  // namespace
}  // namespace tavik::types::project_model

// Project records as the agent's summary shows them: five keys always, a
// never-opened project and a missing record as null.

#include "types/project_model/project_record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "utils/json/value.hpp"

namespace tavik::types::project_model {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

ProjectRecord record() {
    ProjectRecord r;
    r.id = ProjectId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8").value();
    r.display_name = "Trailer \"v2\"";
    r.created_at = json::UtcDateTime{seconds{1'700'000'000}};
    r.modified_at = json::UtcDateTime{microseconds{1'700'000'000'123'450}};
    return r;
}

TEST(ProjectRecords, NeverOpenedIsNullNotMissing) {
    EXPECT_EQ(json::to_canonical_json(record()).value(),
              R"({"created_at":"2023-11-14T22:13:20Z","display_name":"Trailer \"v2\"",)"
              R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","last_opened_at":null,)"
              R"("modified_at":"2023-11-14T22:13:20.123450Z"})");

    ProjectRecord opened = record();
    opened.last_opened_at = json::UtcDateTime{nanoseconds{1'700'000'000'000'000'001}};
    const auto value = json::to_value(opened).value();
    EXPECT_EQ(value.size(), 5u);
    EXPECT_EQ(value["last_opened_at"], "2023-11-14T22:13:20.000000001Z");
}

TEST(ProjectRecords, AnAbsentRecordIsWrittenAsNull) {
    EXPECT_EQ(json::to_value(std::optional<ProjectRecord>{}).value(), nlohmann::json(nullptr));
    EXPECT_EQ(json::to_value(std::optional<ProjectRecord>{record()}).value(),
              json::to_value(record()).value());
}

}  // namespace
}  // namespace tavik::types::project_model

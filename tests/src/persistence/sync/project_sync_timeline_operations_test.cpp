// The portable form of journal edits: device-local members nulled at any
// depth, everything else as written.

#include "persistence/sync/project_sync_timeline_operations.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavik::commands::project::project_sync_timeline_operations {
namespace {

TEST(PortableEdits, DeviceFieldsAreNulledInPlace) {
    auto value = nlohmann::json::parse(R"([{"id":"e","change":{"after":{"source_path":"/home/u/a.mov",
        "color":{"ocio_config_path":"/etc/ocio.cfg","space":"rec709"},"tracks":[{"source_path":"/b"}]}}},
        {"name":"source_path"}])");
    remove_device_fields(value);
    EXPECT_EQ(value, nlohmann::json::parse(R"([{"id":"e","change":{"after":{"source_path":null,
        "color":{"ocio_config_path":null,"space":"rec709"},"tracks":[{"source_path":null}]}}},
        {"name":"source_path"}])"));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_operations

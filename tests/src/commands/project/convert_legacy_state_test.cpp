// Legacy asset records of the media pool: locations against the project
// folder as recorded and canonicalised, availability, file keys and the
// refusal of a path that is not UTF-8.

#include "commands/project/convert_legacy_state.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../types/temp_tree.hpp"
#include "utils/file_identity.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using types::MediaItem;

MediaItem item(const fs::path& path, const char* id) {
    MediaItem i;
    i.id = *utils::Uuid::parse(id);
    i.file_path = path.native();
    i.file_name = path.filename().native();
    return i;
}

TEST(LegacyAssetRecords, LocatesMediaAgainstBothRoots) {
    types::testing::TempTree t;
    const fs::path real_root = fs::canonical(t.dir("real"));
    const auto inside = t.file("real/media/a.mov");
    const auto outside = t.file("elsewhere/b.mov");
    t.link("real/media/out.mov", outside);
    t.link("via", real_root);  // the project was recorded through this link
    const fs::path recorded = t / "via";

    std::vector<MediaItem> pool{
        item(recorded / "media/a.mov", "00000000-0000-4000-8000-000000000001"),
        item(outside, "00000000-0000-4000-8000-000000000002"),
        item(recorded / "media/out.mov", "00000000-0000-4000-8000-000000000003"),
        item(recorded / "media/a.mov", "00000000-0000-4000-8000-000000000004"),
        item(recorded / "media/gone.mov", "00000000-0000-4000-8000-000000000005"),
    };
    pool[3].is_offline = true;
    pool[0].tags = {"x"};

    const auto records = legacy_asset_records(pool, recorded, real_root);
    ASSERT_TRUE(records) << records.error().to_string();
    ASSERT_EQ(records->size(), pool.size());

    const auto& first = (*records)[0];
    EXPECT_EQ(first.asset_id, pool[0].id);
    ASSERT_EQ(first.locations.size(), 1u);
    const auto& loc = first.locations[0];
    EXPECT_EQ(loc.locator, pool[0].file_path);
    EXPECT_EQ(loc.kind, "filesystem");
    EXPECT_EQ(loc.availability, "available");
    EXPECT_EQ(loc.storage_root, "project");
    EXPECT_EQ(loc.relative_path, "media/a.mov");
    EXPECT_EQ(loc.file_key, utils::file_identity::file_key(inside).value());
    EXPECT_EQ(first.metadata.dump(),
              R"({"clip_name":null,"color":{},"description":null,"file_name":"a.mov",)"
              R"("folder_id":null,"media_info":{"channels":0,"codec_audio":"","codec_video":"",)"
              R"("duration":0.0,"fps":0.0,"has_audio":false,"height":0,"pixel_aspect_ratio":1.0,)"
              R"("sample_rate":0,"width":0},"tags":["x"],"transcript":null})");

    const auto& out = (*records)[1].locations[0];
    EXPECT_EQ(out.storage_root, std::nullopt);
    EXPECT_EQ(out.relative_path, std::nullopt);
    EXPECT_EQ((*records)[2].locations[0].relative_path, std::nullopt);  // a link leading out
    EXPECT_EQ((*records)[2].locations[0].availability, "available");
    EXPECT_EQ((*records)[3].locations[0].availability, "missing");       // offline
    EXPECT_EQ((*records)[3].locations[0].relative_path, "media/a.mov");
    const auto& gone = (*records)[4].locations[0];
    EXPECT_EQ(gone.availability, "missing");
    EXPECT_EQ(gone.file_key, std::nullopt);
    // Not canonicalised, so matched by its spelling against the recorded root.
    EXPECT_EQ(gone.relative_path, "media/gone.mov");

    EXPECT_EQ(json::to_text(out).value().substr(0, 10), R"({"locator")");
    EXPECT_NE(json::to_text(out).value().find(R"("storage_root":null,"relative_path":null,)"),
              std::string::npos);

    const auto none = legacy_asset_records(pool, std::nullopt, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)[0].locations[0].relative_path, std::nullopt);
}

TEST(LegacyAssetRecords, PathNotUtf8StopsTheWholeStep) {
    std::vector<MediaItem> pool{item("/m/a.mov", "00000000-0000-4000-8000-000000000001"),
                                item("/m/\xff" "b.mov", "00000000-0000-4000-8000-000000000002")};
    const auto records = legacy_asset_records(pool, fs::path("/m"), fs::path("/m"));
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().to_string(),
              "Project repository error: media path is not valid Unicode: /m/\xef\xbf\xbd" "b.mov");
}

TEST(LegacyAssetRecords, NonFiniteMediaInfoIsRefusedNotStoredAsNull) {
    std::vector<MediaItem> pool{item("/m/a.mov", "00000000-0000-4000-8000-000000000001")};
    pool[0].media_info.fps = std::nan("");
    EXPECT_FALSE(asset_metadata(pool[0]));
    const auto records = legacy_asset_records(pool, std::nullopt, std::nullopt);
    ASSERT_FALSE(records);
    EXPECT_NE(records.error().as<error_kind::Serialization>(), nullptr);
}

}  // namespace
}  // namespace tavik::commands::project

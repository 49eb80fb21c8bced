// The media catalogue of a project: refreshes from its file-system
// locations through a table probe, what they write and keep, and the list.

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "media_catalog/observer.hpp"
#include "state/local_project_repository/media_catalog.hpp"
#include "scratch_repository.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::local_project_repository {
namespace {

namespace fs = std::filesystem;
namespace mc = tavik::media_catalog;

class TableProbe final : public mc::Probe {
public:
    std::map<std::string, mc::VolumeIdentity> volumes;
    std::map<std::string, mc::FileFacts> files;
    std::optional<mc::VolumeIdentity> identify(const fs::path& path) const override {
        if (auto it = volumes.find(path.native()); it != volumes.end()) return it->second;
        return std::nullopt;
    }
    std::optional<mc::FileFacts> metadata(const fs::path& path) const override {
        if (auto it = files.find(path.native()); it != files.end()) return it->second;
        return std::nullopt;
    }
};

constexpr const char* drive_key = "7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5";
constexpr const char* system_key = "0b5c1f7e-3a2d-4c8e-9f10-2d3e4f5a6b7c";

class MediaCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(store_.open_error(), "");
        project_ = store_.add_project("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Film");
        probe_.volumes["/"] = {system_key, "/", "ext4"};
        probe_.volumes["/media/u/Drive"] = {drive_key, "/media/u/Drive", "exfat"};
        probe_.files["/media/u/Drive/Clips/b.mov"] = {2000, 1'700'000'500};
        probe_.files["/home/u/a.mov"] = {1000, 1'700'000'000};
    }

    void add_location(const std::string& asset, const std::string& locator, const std::string& kind = "filesystem") {
        store_.exec("INSERT OR IGNORE INTO assets(id, project_id, metadata_json) VALUES ('" + asset + "', '" +
                    project_.to_string() + "', '{}');" +
                    "INSERT INTO asset_locations(asset_id, project_id, locator, kind, availability) VALUES ('" + asset +
                    "', '" + project_.to_string() + "', '" + locator + "', '" + kind + "', 'available');");
    }

    std::uint64_t refresh() {
        auto n = refresh_media_catalog(store_.repo(), project_, probe_);
        EXPECT_TRUE(n) << n.error().to_string();
        return n.value_or(0);
    }

    std::string listing() {
        auto entries = media_catalog_entries(store_.repo(), project_);
        if (!entries) return entries.error().to_string();
        return json::to_text(*entries).value();
    }

    test::ScratchRepository store_{"media-catalog"};
    types::project_model::ProjectId project_;
    TableProbe probe_;
};

constexpr const char* a1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* a2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* a3 = "33333333-3333-4333-8333-333333333333";
constexpr const char* a4 = "44444444-4444-4444-8444-444444444444";

TEST_F(MediaCatalog, NothingToObserveWritesNothing) {
    EXPECT_EQ(refresh(), 0u);
    add_location(a1, "relative/a.mov");
    add_location(a2, "https://example.com/a.mov", "remote");
    EXPECT_EQ(refresh(), 0u);
    EXPECT_EQ(listing(), "[]");
    EXPECT_EQ(store_.sql("SELECT count(*) FROM media_volumes; SELECT count(*) FROM media_volume_mounts;"), "0\n0\n");
}

TEST_F(MediaCatalog, RefreshWritesVolumesMountsAndFiles) {
    add_location(a1, "/media/u/Drive/Clips/b.mov");
    add_location(a2, "/home/u/a.mov");
    add_location(a3, "/media/u/Drive/Clips/gone.mov");
    // The same file as a1: the unique path leaves it out, the rest go on.
    add_location(a4, "/media/u/Drive/Clips/b.mov");
    add_location(a4, "relative.mov");
    EXPECT_EQ(refresh(), 3u);
    // The root's label is this machine's own volume name, or "/".
    const auto root_label = mc::volume::display_label("/");
    EXPECT_EQ(store_.sql("SELECT media_id, relative_path, path_fold, display_name, size_bytes, mtime_unix, state, "
                         "revision FROM media_files ORDER BY media_id;"),
              std::string(a1) + "|Clips/b.mov|clips/b.mov|b.mov|2000|1700000500|online|1\n" + a2 +
                  "|home/u/a.mov|home/u/a.mov|a.mov|1000|1700000000|online|1\n" + a3 +
                  "|Clips/gone.mov|clips/gone.mov|gone.mov|||missing|1\n");
    // One upsert per observed file, skipped one included.
    EXPECT_EQ(store_.sql("SELECT portable_key, kind, label, fs_kind, revision FROM media_volumes ORDER BY kind;"),
              std::string(drive_key) + "|external|Drive|exfat|3\n" + system_key + "|system|" + root_label +
                  "|ext4|1\n");
    EXPECT_EQ(store_.sql("SELECT portable_key, mount_path, state, probed_at = last_online_at FROM "
                         "media_volume_mounts ORDER BY mount_path;"),
              std::string(system_key) + "|/|online|1\n" + drive_key + "|/media/u/Drive|online|1\n");
    EXPECT_EQ(listing(),
              std::string("[{\"mediaId\":\"") + a2 +
                  "\",\"displayName\":\"a.mov\",\"relativePath\":\"home/u/a.mov\",\"state\":\"online\","
                  "\"volumeLabel\":\"" + root_label + "\",\"mountPath\":\"/\"},"
                  "{\"mediaId\":\"" + a1 +
                  "\",\"displayName\":\"b.mov\",\"relativePath\":\"Clips/b.mov\",\"state\":\"online\","
                  "\"volumeLabel\":\"Drive\",\"mountPath\":\"/media/u/Drive\"},"
                  "{\"mediaId\":\"" + a3 +
                  "\",\"displayName\":\"gone.mov\",\"relativePath\":\"Clips/gone.mov\",\"state\":\"missing\","
                  "\"volumeLabel\":\"Drive\",\"mountPath\":\"/media/u/Drive\"}]");

    // Unchanged: every row rewritten, the same count.
    EXPECT_EQ(refresh(), 3u);
    EXPECT_EQ(store_.sql("SELECT group_concat(revision) FROM media_files;"), "2,2,2\n");
}

TEST_F(MediaCatalog, UnpluggedDriveTurnsOfflineAndKeepsWhatWasKnown) {
    add_location(a1, "/media/u/Drive/Clips/b.mov");
    ASSERT_EQ(refresh(), 1u);
    const auto volume_before = store_.sql("SELECT volume_id, label, fs_kind FROM media_volumes;");

    probe_.volumes.erase("/media/u/Drive");
    probe_.files.clear();
    EXPECT_EQ(refresh(), 1u);
    EXPECT_EQ(store_.sql("SELECT relative_path, size_bytes, mtime_unix, state, revision FROM media_files;"),
              "Clips/b.mov|2000|1700000500|offline|2\n");
    EXPECT_EQ(store_.sql("SELECT volume_id, label, fs_kind FROM media_volumes;"), volume_before);
    EXPECT_EQ(store_.sql("SELECT state, mount_path, probed_at <> last_online_at FROM media_volume_mounts;"),
              "offline|/media/u/Drive|1\n");

    // Back, but deleted meanwhile: missing, and the last size stays.
    probe_.volumes["/media/u/Drive"] = {drive_key, "/media/u/Drive", std::nullopt};
    EXPECT_EQ(refresh(), 1u);
    EXPECT_EQ(store_.sql("SELECT size_bytes, state FROM media_files; SELECT fs_kind FROM media_volumes;"),
              "2000|missing\nexfat\n");
}

TEST_F(MediaCatalog, MountMappedByTheUserKeepsItsPath) {
    add_location(a1, "/media/u/Drive/Clips/b.mov");
    ASSERT_EQ(refresh(), 1u);
    store_.exec("UPDATE media_volume_mounts SET mount_path = '/srv/drive', mapped_by_user = 1, state = 'offline';");
    probe_.volumes.erase("/media/u/Drive");
    probe_.volumes["/run/media/u/Drive"] = {drive_key, "/run/media/u/Drive", "exfat"};
    store_.exec("UPDATE asset_locations SET locator = '/run/media/u/Drive/Clips/b.mov';");
    probe_.files["/run/media/u/Drive/Clips/b.mov"] = {2100, 1'700'000'900};
    EXPECT_EQ(refresh(), 1u);
    EXPECT_EQ(store_.sql("SELECT mount_path, state FROM media_volume_mounts;"), "/srv/drive|online\n");
    EXPECT_EQ(store_.sql("SELECT size_bytes, state FROM media_files;"), "2100|online\n");
}

TEST_F(MediaCatalog, FailedRefreshLeavesTheCatalogueAsItWas) {
    add_location(a1, "/media/u/Drive/Clips/b.mov");
    add_location(a2, "/home/u/a.mov");
    // The second file's mount statement fails after the first file's rows
    // were written in the same transaction.
    store_.exec(std::string("CREATE TRIGGER refuse_system_mount BEFORE INSERT ON media_volume_mounts WHEN "
                            "NEW.portable_key = '") +
                system_key + "' BEGIN SELECT RAISE(ABORT, 'mount table is read-only'); END;");
    auto failed = refresh_media_catalog(store_.repo(), project_, probe_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "SQLite project repository failed: mount table is read-only");
    EXPECT_EQ(store_.sql("SELECT count(*) FROM media_files; SELECT count(*) FROM media_volumes; "
                         "SELECT count(*) FROM media_volume_mounts;"),
              "0\n0\n0\n");
    store_.exec("DROP TRIGGER refuse_system_mount;");
    EXPECT_EQ(refresh(), 2u);
}

TEST_F(MediaCatalog, OsProbeOnThisMachine) {
    // A location in the scratch folder: placed where the machine's volumes
    // have UUIDs, left out where they have none; never an error.
    const auto file = store_.root() / "clip.mov";
    std::ofstream(file) << "x";
    add_location(a1, file.string());
    auto n = refresh_media_catalog(store_.repo(), project_);
    ASSERT_TRUE(n) << n.error().to_string();
    if (*n == 0) GTEST_SKIP() << "the scratch folder's volume has no UUID here";
    EXPECT_EQ(store_.sql("SELECT state, size_bytes FROM media_files;"), "online|1\n");
}

}  // namespace
}  // namespace tavik::state::local_project_repository

// Observation rules against a table of volumes and files: known mounts,
// offline drives, missing files and locators that cannot be placed.

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "media_catalog/observer.hpp"

namespace tavik::media_catalog {
namespace {

namespace fs = std::filesystem;

// Answers only for the mount roots it was given, so every lookup of a file
// goes through the ancestor walk.
class TableProbe final : public Probe {
public:
    std::map<std::string, VolumeIdentity> volumes;  // by mount root
    std::map<std::string, FileFacts> files;

    std::optional<VolumeIdentity> identify(const fs::path& path) const override {
        if (auto it = volumes.find(path.native()); it != volumes.end()) return it->second;
        return std::nullopt;
    }
    std::optional<FileFacts> metadata(const fs::path& path) const override {
        if (auto it = files.find(path.native()); it != files.end()) return it->second;
        return std::nullopt;
    }
};

constexpr const char* system_key = "0b5c1f7e-3a2d-4c8e-9f10-2d3e4f5a6b7c";
constexpr const char* drive_key = "7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5";
// uuid.uuid5(uuid.NAMESPACE_URL, key) in Python.
constexpr const char* system_volume = "50785e4f-a019-56d4-b7ea-555fba68aa2f";
constexpr const char* drive_volume = "6f0784e2-ade8-51cc-af3c-ab709323ad8a";

TableProbe machine(bool drive_mounted) {
    TableProbe probe;
    probe.volumes["/"] = {system_key, "/", "ext4"};
    if (drive_mounted) probe.volumes["/media/u/Drive"] = {drive_key, "/media/u/Drive", "exfat"};
    probe.files["/home/u/a.mov"] = {1000, 1'700'000'000};
    probe.files["/media/u/Drive/Clips/b.mov"] = {2000, 1'700'000'500};
    return probe;
}

std::string describe(const ObservedFile& f) {
    std::string out = f.media_id + " " + f.path.volume_id + " " + f.path.relative_path + " " +
                      std::string(text(f.state)) + " " + f.volume.kind + " " + f.volume.portable_key + " " +
                      f.volume.fs_kind.value_or("-") + " " +
                      (f.volume.mount_path ? f.volume.mount_path->string() : std::string("-")) + " " +
                      (f.size_bytes ? std::to_string(*f.size_bytes) : "-") + " " +
                      (f.mtime_unix ? std::to_string(*f.mtime_unix) : "-") + " [" + f.display_name + "]";
    return out;
}

std::vector<std::string> run(const std::vector<std::pair<std::string, fs::path>>& locations,
                             const std::vector<KnownMount>& mounts, const Probe& probe) {
    std::vector<std::string> out;
    for (const auto& f : observer::observe(locations, mounts, probe)) out.push_back(describe(f));
    return out;
}

TEST(MediaCatalogObserve, MountedVolumesOnlineOrMissing) {
    const auto probe = machine(true);
    EXPECT_EQ(run({{"m1", "/home/u/a.mov"},
                   {"m2", "/media/u/Drive/Clips/b.mov"},
                   {"m3", "/media/u/Drive/Clips/gone.mov"},
                   {"m4", "/media/u/Drive/Clips"}},
                  {}, probe),
              (std::vector<std::string>{
                  std::string("m1 ") + system_volume + " home/u/a.mov online system " + system_key +
                      " ext4 / 1000 1700000000 [a.mov]",
                  std::string("m2 ") + drive_volume + " Clips/b.mov online external " + drive_key +
                      " exfat /media/u/Drive 2000 1700000500 [b.mov]",
                  std::string("m3 ") + drive_volume + " Clips/gone.mov missing external " + drive_key +
                      " exfat /media/u/Drive - - [gone.mov]",
                  // A folder is not a file that is there.
                  std::string("m4 ") + drive_volume + " Clips missing external " + drive_key +
                      " exfat /media/u/Drive - - [Clips]",
              }));
}

TEST(MediaCatalogObserve, RememberedMountOfAnUnpluggedDriveIsOffline) {
    const std::vector<KnownMount> known{{drive_key, "/media/u/Drive"}};
    const auto mounted = observer::observe({{"m2", "/media/u/Drive/Clips/b.mov"}}, known, machine(true));
    const auto unplugged = observer::observe({{"m2", "/media/u/Drive/Clips/b.mov"}}, known, machine(false));
    ASSERT_EQ(mounted.size(), 1u);
    ASSERT_EQ(unplugged.size(), 1u);
    EXPECT_EQ(mounted[0].state, FileState::Online);  // the identity's own mount
    EXPECT_EQ(describe(unplugged[0]), std::string("m2 ") + drive_volume + " Clips/b.mov offline external " +
                                          drive_key + " - - - - [b.mov]");
    // The same file keeps its place in the catalogue while away.
    EXPECT_EQ(unplugged[0].path, mounted[0].path);
    // With nothing identifiable at all the remembered mount still places it.
    EXPECT_EQ(observer::observe({{"m2", "/media/u/Drive/Clips/b.mov"}}, known, TableProbe{})[0].state,
              FileState::Offline);
}

TEST(MediaCatalogObserve, LongestRememberedMountWins) {
    TableProbe probe;
    probe.volumes["/"] = {system_key, "/", "ext4"};
    const std::vector<KnownMount> known{{"key-b", "/Volumes/A/B"}, {"key-a", "/Volumes/A"}, {"key-x", "/Volumes/AB"}};
    const auto got = observer::observe({{"m", "/Volumes/A/B/c.mov"}, {"n", "/Volumes/A/d.mov"}}, known, probe);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].volume.portable_key, "key-b");
    EXPECT_EQ(got[0].path.relative_path, "c.mov");
    EXPECT_EQ(got[1].volume.portable_key, "key-a");
}

TEST(MediaCatalogObserve, LocatorsThatCannotBePlacedYieldNothing) {
    const auto probe = machine(true);
    TableProbe nothing;
    EXPECT_TRUE(run({{"rel", "Clips/b.mov"}, {"dots", "/media/u/Drive/../x.mov"}, {"root", "/"}}, {}, probe).empty());
    EXPECT_TRUE(run({{"m1", "/home/u/a.mov"}}, {}, nothing).empty());
    // Only the placeable ones, in input order.
    const auto got = observer::observe(
        {{"z", "/media/u/Drive/Clips/b.mov"}, {"rel", "b.mov"}, {"a", "/home/u/a.mov"}}, {}, probe);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].media_id, "z");
    EXPECT_EQ(got[1].media_id, "a");
}

TEST(MediaCatalogObserve, DisplayNameIsTheLastComponentAsText) {
    TableProbe probe;
    probe.volumes["/"] = {system_key, "/", std::nullopt};
    const auto got = observer::observe({{"m", "/x/Re\xCC\x81sume\xCC\x81\xFF.mov"}}, {}, probe);
    ASSERT_EQ(got.size(), 1u);
    // Shown as named (only invalid bytes replaced); the path is composed.
    EXPECT_EQ(got[0].display_name, "Re\xCC\x81sume\xCC\x81\xEF\xBF\xBD.mov");
    EXPECT_EQ(got[0].path.relative_path, "x/R\xC3\xA9sum\xC3\xA9\xEF\xBF\xBD.mov");
    EXPECT_FALSE(got[0].volume.fs_kind);
}

TEST(MediaCatalogObserve, Classify) {
    EXPECT_EQ(observer::classify("/"), "system");
    EXPECT_EQ(observer::classify("//"), "system");
    EXPECT_EQ(observer::classify("/ab"), "system");
    EXPECT_EQ(observer::classify("/mnt"), "external");
    EXPECT_EQ(observer::classify("/media/u/Drive"), "external");
}

}  // namespace
}  // namespace tavik::media_catalog

#include "runtime_cache/location.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "src/runtime_cache/cache_tree.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::runtime_cache {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(RuntimeCacheProbe, RefusalsAndTheirTexts) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> prepare;
        const char* error;
        bool not_found = false;
    };
    const Case cases[] = {
        {"relative without parent", [](const fs::path&) { return fs::path("cache"); }, "cache root has no parent"},
        {"missing parent", [](const fs::path& d) { return d / "gone" / "cache"; }, "cache volume is unavailable", true},
        {"symbolic link",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             fs::create_directory_symlink(d / "real", d / "cache");
             return d / "cache";
         },
         "cache namespace must not be a symbolic link"},
        {"foreign file",
         [](const fs::path& d) {
             write_file(d / "cache" / "letter.txt", "dear");
             return d / "cache";
         },
         "cache namespace contains unowned files"},
        {"frames as a file",
         [](const fs::path& d) {
             write_file(d / "cache" / "frames", "");
             return d / "cache";
         },
         "cache namespace contains unowned files"},
        {"lock as a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "cache" / ".maintenance.lock");
             return d / "cache";
         },
         "cache namespace contains unowned files"},
        {"other marker",
         [](const fs::path& d) {
             write_file(d / "cache" / kRootMarkerName, "Tavik runtime cache v2\n");
             return d / "cache";
         },
         "cache namespace ownership mismatch"},
        {"graphics link",
         [](const fs::path& d) {
             write_file(d / "cache" / kRootMarkerName, kRootMarkerContent);
             fs::create_directory(d / "elsewhere");
             fs::create_directory_symlink(d / "elsewhere", d / "cache" / "graphics");
             return d / "cache";
         },
         "cache subdirectory must not be a symbolic link"},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir("rc-probe");
        const fs::path path = c.prepare(dir.path());
        auto probed = probe(path);
        ASSERT_FALSE(probed) << c.what;
        EXPECT_EQ(probed.error().to_string(), c.error) << c.what;
        EXPECT_EQ(probed.error().not_found(), c.not_found) << c.what;
    }
}

TEST(RuntimeCacheProbe, ClaimsAnEmptyOrKnownFolderPrivately) {
    test::ScratchDir dir("rc-claim");
    for (const char* name : {"empty", "known"}) {
        const fs::path root = dir.path() / name / "cache";
        fs::create_directories(root.parent_path());  // the volume the folder is made on
        if (std::string_view(name) == "known") {
            fs::create_directories(root / "frames");
            write_file(root / ".DS_Store", "");
            write_file(root / kMaintenanceLockName, "");
        }
        auto probed = probe(root);
        ASSERT_TRUE(probed) << name << ": " << probed.error().to_string();
        EXPECT_TRUE(reads_exactly(root / kRootMarkerName, kRootMarkerContent));
        EXPECT_TRUE(fs::is_directory(root / "frames"));
        EXPECT_TRUE(fs::is_directory(root / "graphics"));
        EXPECT_EQ(mode_of(root / "graphics"), 0700u);
        EXPECT_EQ(mode_of(root / kRootMarkerName), 0600u);
        if (std::string_view(name) == "empty") { EXPECT_EQ(mode_of(root), 0700u); }
        for (const auto& entry : fs::directory_iterator(root / "graphics")) ADD_FAILURE() << "left " << entry.path();
        ASSERT_TRUE(probe(root)) << "a claimed folder probes again";
    }
}

// A volume folder on its parent's device is an empty mount point; with a
// file system mounted there the same location is usable.
TEST(RuntimeCacheProbe, VolumeMustBeMounted) {
    test::ScratchDir dir("rc-volume");
    const fs::path base = dir.path() / "mnt";
    const fs::path volume = base / "disk";
    fs::create_directories(volume);
    const VolumeBase bases[] = {{base, 1}};
    auto unmounted = probe(volume / "cache", bases);
    ASSERT_FALSE(unmounted);
    EXPECT_EQ(unmounted.error().to_string(), "cache volume is not mounted");
    EXPECT_TRUE(unmounted.error().not_found());
    EXPECT_FALSE(fs::exists(volume / "cache"));
    fs::create_directories(dir.path() / "outside");
    auto outside = probe(dir.path() / "outside" / "cache", bases);
    EXPECT_TRUE(outside) << "outside the volume base no rule applies: " << outside.error().to_string();

    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs privileges this test does not have";
    }
    auto mounted = probe(volume / "cache", bases);
    EXPECT_TRUE(mounted) << mounted.error().to_string();
    ::umount(volume.c_str());
}

TEST(RuntimeCacheProbe, MarkerReadsExactly) {
    test::ScratchDir dir("rc-marker");
    struct Case {
        std::string content;
        bool exact;
    };
    const Case cases[] = {{std::string(kRootMarkerContent), true},
                          {"Tavik runtime cache v1", false},
                          {std::string(kRootMarkerContent) + "\n", false},
                          {"", false}};
    for (const Case& c : cases) {
        write_file(dir.path() / "m", c.content);
        EXPECT_EQ(reads_exactly(dir.path() / "m", kRootMarkerContent), c.exact) << c.content;
    }
    fs::create_symlink(dir.path() / "m", dir.path() / "link");
    write_file(dir.path() / "m", kRootMarkerContent);
    EXPECT_FALSE(reads_exactly(dir.path() / "link", kRootMarkerContent)) << "links are not followed";
}

}  // namespace
}  // namespace tavik::runtime_cache

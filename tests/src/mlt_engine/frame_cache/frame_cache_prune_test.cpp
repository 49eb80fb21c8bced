#include "mlt_engine/frame_cache/frame_cache.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "mlt_engine/frame_cache/ownership.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;

const std::string kFrame = std::string(64, 'c') + ".sbgra";
const std::string kTemp = "." + std::string(64, 'd') + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp";

// frames/<version>/<name> holding one frame file and one temporary file.
fs::path stale_folder(const fs::path& frames, const std::string& version, bool owned,
                      const std::string& name = "frames-v3") {
    const auto folder = frames / version / name;
    if (owned) {
        EXPECT_EQ(frame_cache::claim_directory(folder), true);
    } else {
        fs::create_directories(folder);
    }
    std::ofstream(folder / kFrame) << "frame";
    std::ofstream(folder / kTemp) << "partial";
    return folder;
}

// Pruning deletes only the cache's own files in the cache's own folders of
// other versions that no running process holds; everything else stays.
TEST(PruneOtherVersions, OnlyOwnedIdleFoldersAndOwnNames) {
    test::ScratchDir dir("frame-prune");
    const auto frames = dir.path() / "frames";
    const auto current = frames / "0.80.0" / "frames-v3";
    ASSERT_EQ(frame_cache::claim_directory(current), true);
    std::ofstream(current / kFrame) << "current";

    const auto stale = stale_folder(frames, "0.70.0", true);
    const auto stale_v2 = stale_folder(frames, "0.70.0", true, "frames-v2");
    const auto foreign = stale_folder(frames, "0.60.0", false);
    const auto mixed = stale_folder(frames, "0.50.0", true);
    std::ofstream(mixed / "holiday.jpg") << "not ours";
    const auto live = stale_folder(frames, "0.40.0", true);
    const auto other_name = stale_folder(frames, "0.30.0", true, "pictures");

    // A running process of another version holds its liveness file.
    const auto live_file = (live / ".tavik-mlt-frame-cache.live").string();
    const std::string holder = "flock -s " + test::shell_quote(live_file) + " sh -c " +
                               test::shell_quote("touch " + test::shell_quote((dir.path() / "held").string()) +
                                                 "; sleep 3") + " > /dev/null 2>&1 &";
    ASSERT_TRUE(test::shell_output(holder));
    for (int i = 0; i < 200 && !fs::exists(dir.path() / "held"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir.path() / "held"));

    EXPECT_EQ(MltFrameCache::prune_other_versions(current), 6u);

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale_v2));
    EXPECT_FALSE(fs::exists(frames / "0.70.0")) << "an emptied version folder goes too";
    EXPECT_TRUE(fs::exists(foreign / kFrame)) << "a folder without the marker is never touched";
    EXPECT_TRUE(fs::exists(foreign / kTemp));
    EXPECT_FALSE(fs::exists(mixed / kFrame));
    EXPECT_FALSE(fs::exists(mixed / kTemp));
    EXPECT_TRUE(fs::exists(mixed / "holiday.jpg")) << "unknown names are kept";
    EXPECT_TRUE(fs::exists(live / kFrame)) << "a live folder is in use";
    EXPECT_TRUE(fs::exists(other_name / kFrame)) << "only the frame folder names are pruned";
    EXPECT_TRUE(fs::exists(current / kFrame));
    EXPECT_TRUE(frame_cache::is_owned(current));
}

}  // namespace
}  // namespace tavik::mlt_engine

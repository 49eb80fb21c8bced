#include "state/auto_save/snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::auto_save {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
    return out;
}
LocalTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}
std::vector<std::string> names(std::vector<fs::path> paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SnapshotNames, FollowTheNewestSnapshotWhenTheClockReadsEarlier) {
    EXPECT_EQ(snapshot_dir_name(at(2026, 1, 2, 3, 4, 5)), "20260102-030405");
    struct Case {
        const char* latest;  // nullptr: no snapshot yet
        const char* expected;
    };
    const std::string candidate = "20260102-030405";
    const Case cases[] = {
        {nullptr, "20260102-030405"},
        {"20260102-030404", "20260102-030405"},         // older: the clock's name
        {"20260102-030405", "20260102-030406"},         // same second: one later
        {"20260103-235959", "20260104-000000"},         // clock went back: past the newest
        {"20260102-030410-2", "20260102-030411"},       // counter suffix read by its head
        {"20260102-030410.dismissed", "20260102-030411"},
        {"zzz-not-a-time-at-all", "20260102-030405"},  // no timestamp: no influence
        {"short", "20260102-030405"},
    };
    for (const Case& c : cases) {
        std::optional<fs::path> latest;
        if (c.latest != nullptr) latest = fs::path("/p/.tavik/autosave") / c.latest;
        EXPECT_EQ(snapshot_name_after(candidate, latest), c.expected) << (c.latest ? c.latest : "none");
    }
}

TEST(SnapshotNames, ExcludedAndCommittedProxyNames) {
    for (const char* name : {"lock", ".git", "cache", "trash", "autosave"}) EXPECT_TRUE(is_excluded(name)) << name;
    for (const char* name : {"locks", "project.tavik", "media", "Cache"}) EXPECT_FALSE(is_excluded(name)) << name;
    EXPECT_TRUE(is_committed_proxy_name("abc.mp4"));
    EXPECT_TRUE(is_committed_proxy_name("abc.tmpx.mp4"));
    EXPECT_FALSE(is_committed_proxy_name("abc.tmp.mp4"));
    EXPECT_FALSE(is_committed_proxy_name("abc.mp4.tmp"));
    EXPECT_FALSE(is_committed_proxy_name("tmp"));
}

class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_text(live_ / "project.tavik", "project");
        test::write_text(live_ / "sequences" / "s1.tavik", "seq");
        test::write_text(live_ / "lock", "pid");
        test::write_text(live_ / ".git" / "HEAD", "ref");
        test::write_text(live_ / "cache" / "proxies-v1" / "a.mp4", "proxy");
        test::write_text(live_ / "trash" / "op" / "manifest.json", "{}");
        test::write_text(live_ / "ai-studio" / "media" / "gen.png", "big image");
        test::write_text(live_ / "ai-studio" / "space-graph.json", "{}");
        test::write_text(live_ / "agent" / "chat-media" / "c.png", "chat");
        test::write_text(live_ / "agent" / "threads.json", "[]");
        fs::create_symlink("project.tavik", live_ / "entry-link");
        fs::create_symlink("../project.tavik", live_ / "sequences" / "deep-link");
    }
    fs::path snap(LocalTime when) {
        auto made = runtime::block_on(create_snapshot_at(root_, when));
        EXPECT_TRUE(made) << made.error().to_string();
        return made ? *made : fs::path();
    }

    test::ScratchDir scratch_{"snapshots"};
    fs::path root_ = scratch_.path() / "Cut";
    fs::path live_ = root_ / ".tavik";
};

TEST_F(Snapshots, ASnapshotCopiesTextLinksMediaAndLeavesOutTheExcludedNames) {
    const fs::path s = snap(at(2026, 5, 6, 7, 8, 9));
    EXPECT_EQ(s, live_ / "autosave" / "20260506-070809");
    EXPECT_EQ(test::read_text(s / "project.tavik"), "project");
    EXPECT_EQ(test::read_text(s / "sequences" / "s1.tavik"), "seq");
    for (const char* gone : {"lock", ".git", "cache", "trash", "autosave"}) EXPECT_FALSE(fs::exists(s / gone)) << gone;
    // Media share the live inodes; everything else is a copy.
    EXPECT_EQ(run("stat -c %h " + (live_ / "ai-studio" / "media" / "gen.png").string()), "2\n");
    EXPECT_EQ(run("find " + s.string() + " -samefile " + (live_ / "agent" / "chat-media" / "c.png").string()),
              (s / "agent" / "chat-media" / "c.png").string() + "\n");
    EXPECT_EQ(run("stat -c %h " + (live_ / "ai-studio" / "space-graph.json").string()), "1\n");
    // A top-level link becomes the file; a deeper link stays a link.
    EXPECT_FALSE(fs::is_symlink(s / "entry-link"));
    EXPECT_EQ(test::read_text(s / "entry-link"), "project");
    EXPECT_EQ(run("readlink " + (s / "sequences" / "deep-link").string()), "../project.tavik\n");
}

TEST_F(Snapshots, NamesKeepIncreasingAndRotationKeepsTheNewestThree) {
    const fs::path first = snap(at(2026, 5, 6, 7, 8, 9));
    const fs::path second = snap(at(2026, 5, 6, 7, 8, 9));  // the same second
    const fs::path third = snap(at(2025, 1, 1, 0, 0, 0));   // the clock went back
    EXPECT_EQ(second.filename(), "20260506-070810");
    EXPECT_EQ(third.filename(), "20260506-070811");
    fs::create_directories(live_ / "autosave" / "20260506-070812");  // taken by hand
    fs::create_directories(live_ / "autosave" / "20260506-070812.dismissed");
    const fs::path fifth = snap(at(2026, 5, 6, 7, 8, 12));
    EXPECT_EQ(fifth.filename(), "20260506-070813");
    test::write_text(live_ / "autosave" / "stray-file", "not a snapshot");

    auto listed = runtime::block_on(list_snapshots(root_));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 6u);
    auto latest = runtime::block_on(latest_snapshot(root_));
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ(**latest, fifth);

    ASSERT_TRUE(runtime::block_on(rotate_snapshots_locked(root_)));
    listed = runtime::block_on(list_snapshots(root_));
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"20260506-070812", "20260506-070812.dismissed",
                                                        "20260506-070813"}));
    EXPECT_TRUE(fs::exists(live_ / "autosave" / "stray-file"));
    // Pruning a hard-linked snapshot leaves the live media whole.
    EXPECT_EQ(test::read_text(live_ / "ai-studio" / "media" / "gen.png"), "big image");
}

TEST_F(Snapshots, ATakenNameGetsACounterSuffix) {
    fs::create_directories(live_ / "autosave" / "20260506-070809");
    fs::create_directories(live_ / "autosave" / "20260506-070809-1");
    fs::create_directories(live_ / "autosave" / "00000000-notime");  // sorts first, ignored
    // The newest by path is "20260506-070809-1", read as 07:08:09, so 07:08:10.
    EXPECT_EQ(snap(at(2026, 5, 6, 7, 8, 9)).filename(), "20260506-070810");
    // A file is no snapshot, yet it holds the name the clock gives.
    test::write_text(live_ / "autosave" / "20260506-070820", "stray");
    EXPECT_EQ(snap(at(2026, 5, 6, 7, 8, 20)).filename(), "20260506-070820-1");
}

TEST_F(Snapshots, ATopLevelLinkToAFolderOrNowhereFailsTheSnapshot) {
    for (const char* target : {"sequences", "missing"}) {
        fs::remove(live_ / "bad-link");
        fs::create_symlink(target, live_ / "bad-link");
        auto made = runtime::block_on(create_snapshot_at(root_, at(2026, 5, 6, 7, 8, 9)));
        ASSERT_FALSE(made) << target;
        EXPECT_NE(made.error().to_string().find("IO error: copy " + (live_ / "bad-link").string() + ": "),
                  std::string::npos)
            << made.error().to_string();
        // Nothing half-copied stays to be taken for a snapshot.
        EXPECT_EQ(run("ls -A " + (live_ / "autosave").string()), "") << target;
    }
}

TEST_F(Snapshots, ACopyCutShortByAKillTakesNoSlotAndGoesAtTheNextRotation) {
    const fs::path first = snap(at(2026, 5, 6, 7, 8, 9));
    const fs::path second = snap(at(2026, 5, 6, 7, 8, 10));
    // What a pass killed while copying leaves.
    const fs::path cut = live_ / "autosave" / ".partial-20260506-070811";
    test::write_text(cut / "project.tavik", "proj");
    const fs::path third = snap(at(2026, 5, 6, 7, 8, 11));
    EXPECT_EQ(third.filename(), "20260506-070811");

    auto listed = runtime::block_on(list_snapshots(root_));
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"20260506-070809", "20260506-070810", "20260506-070811"}));
    EXPECT_EQ(test::read_text(third / "sequences" / "s1.tavik"), "seq");

    test::write_text(live_ / "autosave" / ".partial-20260506-070812" / "project.tavik", "proj");
    ASSERT_TRUE(runtime::block_on(rotate_snapshots_locked(root_)));
    EXPECT_EQ(run("ls -A " + (live_ / "autosave").string()), "20260506-070809\n20260506-070810\n20260506-070811\n");
}

TEST_F(Snapshots, AnAutosaveFolderOfFilesOnlyHasNoSnapshots) {
    auto none = runtime::block_on(list_snapshots(root_));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    test::write_text(live_ / "autosave" / "note.txt", "x");
    fs::create_directory_symlink(live_ / "sequences", live_ / "autosave" / "20990101-000000");
    auto files = runtime::block_on(list_snapshots(root_));
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
}

TEST_F(Snapshots, CarriedEntriesAreTheExistingNamesAndCommittedProxies) {
    test::write_text(live_ / "cache" / "proxies-v1" / "b.tmp.mp4", "partial");
    test::write_text(live_ / "cache" / "proxies-v1" / "c.mp4.tmp", "partial");
    fs::create_directories(live_ / "cache" / "proxies-v1" / "folder.mp4");
    fs::create_directories(live_ / "autosave");
    auto carried = runtime::block_on(carried_entries(live_));
    ASSERT_TRUE(carried);
    std::vector<fs::path> expected{"autosave", "lock", ".git", "trash", "ai-studio/media", "agent/chat-media",
                                   "cache/proxies-v1/a.mp4"};
    EXPECT_EQ(*carried, expected);

    fs::remove_all(live_ / "ai-studio");
    fs::remove_all(live_ / "cache");
    fs::remove_all(live_ / "agent");
    fs::remove(live_ / "lock");
    carried = runtime::block_on(carried_entries(live_));
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, (std::vector<fs::path>{"autosave", ".git", "trash"}));
}

TEST_F(Snapshots, StagingCopiesTheSnapshotButNotMediaTheLiveTreeKeeps) {
    const fs::path s = snap(at(2026, 5, 6, 7, 8, 9));
    fs::remove_all(live_ / "agent" / "chat-media");  // the live tree lost it
    auto staged = runtime::block_on(stage_snapshot_restore(root_, s));
    ASSERT_TRUE(staged) << staged.error().to_string();
    const std::string name = staged->filename().string();
    ASSERT_TRUE(name.starts_with(".tavik.restore-tmp-")) << name;
    EXPECT_EQ(name.size(), std::string(".tavik.restore-tmp-").size() + 36);
    EXPECT_EQ(staged->parent_path(), root_);
    EXPECT_EQ(test::read_text(*staged / "project.tavik"), "project");
    EXPECT_FALSE(fs::exists(*staged / "ai-studio" / "media"));
    EXPECT_EQ(test::read_text(*staged / "ai-studio" / "space-graph.json"), "{}");
    EXPECT_EQ(test::read_text(*staged / "agent" / "chat-media" / "c.png"), "chat");

    runtime::block_on(abort_staged_restore(*staged));
    EXPECT_FALSE(fs::exists(*staged));
    runtime::block_on(abort_staged_restore(*staged));  // already gone: nothing to report
}

}  // namespace
}  // namespace tavik::commands::auto_save

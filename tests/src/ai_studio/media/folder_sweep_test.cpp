#include "ai_studio/media/folder_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "persistence/media/media_audit.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::ai_studio_media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One swept folder and a clock the test moves by hand; the audit log goes
// to the scratch folder once for the whole program.
class FolderSweep : public ::testing::Test {
protected:
    void SetUp() override {
        project::media_audit::set_audit_path(fs::temp_directory_path() / "tavik-folder-sweep-audit.log");
        fs::create_directories(folder);
    }

    void put(const fs::path& path, std::string_view text = "x") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // What the folder and its quarantine hold, by path relative to the
    // folder, with each file's content: the sweep may move, never lose.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto relative = fs::relative(entry.path(), folder).generic_string();
            if (entry.is_regular_file() && !relative.starts_with(kSweepCandidatesDir)) {
                out[relative] = test::read_text(entry.path());
            }
        }
        return out;
    }
    Result<std::uint32_t> sweep(const KeySet& keep, bool nominate_nothing = false) {
        return sweep_dir(folder, keep, nominate_nothing, clock);
    }
    fs::path marker(std::string_view name) const { return folder / kSweepCandidatesDir / name; }
    // The clock set to the moment the file was nominated.
    void at_nomination_of(std::string_view name) {
        now = std::chrono::file_clock::to_sys(fs::last_write_time(marker(name)));
    }

    test::ScratchDir scratch{"folder-sweep"};
    fs::path folder = scratch.path() / "results";
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    SweepClock clock = [this] { return now; };
};

TEST_F(FolderSweep, AnUnreferencedFileIsQuarantinedOnlyOnceItsGraceHasPassed) {
    put(folder / "a.png", "A");
    put(folder / "kept.png", "K");
    const KeySet keep{"kept"};

    auto first = sweep(keep);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, 0u);
    ASSERT_TRUE(fs::exists(marker("a.png")));
    EXPECT_FALSE(fs::exists(marker("kept.png")));
    at_nomination_of("a.png");

    now += 599s;  // not yet
    EXPECT_EQ(sweep(keep), 0u);
    EXPECT_TRUE(fs::exists(folder / "a.png"));

    now += 1s;  // 600 whole seconds
    EXPECT_EQ(sweep(keep), 1u);
    EXPECT_FALSE(fs::exists(marker("a.png")));
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{".orphans/a.png", "A"}, {"kept.png", "K"}}));
    const auto audit = test::read_text(*project::media_audit::audit_path());
    EXPECT_NE(audit.find("action=sweep-quarantine path=" + (folder / "a.png").string() +
                         " to=orphans reason=unreferenced-after-grace"),
              std::string::npos);

    // Referenced again: it comes back, and the log says from where.
    EXPECT_EQ(sweep({"a", "kept"}), 0u);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"a.png", "A"}, {"kept.png", "K"}}));
    EXPECT_NE(test::read_text(*project::media_audit::audit_path())
                  .find("action=sweep-restore path=" + (folder / "a.png").string() +
                        " from=" + (folder / ".orphans" / "a.png").string()),
              std::string::npos);
}

TEST_F(FolderSweep, ANominationLapsesWhenTheFileIsReferencedAgain) {
    put(folder / "a.png");
    EXPECT_EQ(sweep({}), 0u);
    ASSERT_TRUE(fs::exists(marker("a.png")));
    at_nomination_of("a.png");
    now += 300s;
    EXPECT_EQ(sweep({"a"}), 0u);
    EXPECT_FALSE(fs::exists(marker("a.png")));
    // A later nomination starts a new grace period.
    EXPECT_EQ(sweep({}), 0u);
    at_nomination_of("a.png");
    now += 599s;
    EXPECT_EQ(sweep({}), 0u);
    EXPECT_TRUE(fs::exists(folder / "a.png"));
}

TEST_F(FolderSweep, AnOlderQuarantinedFileStepsAsideAndIsNeverOverwritten) {
    put(folder / ".orphans" / "a.png", "old");
    put(folder / "a.png", "new");
    EXPECT_EQ(sweep({}), 0u);
    at_nomination_of("a.png");
    now += 24h;
    EXPECT_EQ(sweep({}), 1u);
    const auto held = files();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held.at(".orphans/a.png"), "new");
    const auto& [aside, text] = *std::next(held.begin());
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(aside.starts_with(".orphans/a.preserved-") && aside.ends_with(".png")) << aside;
    EXPECT_EQ(aside.size(), std::string(".orphans/a.preserved-").size() + 36 + 4);
}

TEST_F(FolderSweep, AQuarantinedFileStaysWhileItsNameIsTakenInTheFolder) {
    put(folder / ".orphans" / "a.png", "quarantined");
    put(folder / "a.png", "current");
    EXPECT_EQ(sweep({"a"}), 0u);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{".orphans/a.png", "quarantined"}, {"a.png", "current"}}));
}

TEST_F(FolderSweep, HiddenFilesHaveKeysAndFoldersAreNeverTouched) {
    put(folder / ".DS_Store");
    put(folder / "sub" / "inner.png");
    EXPECT_EQ(sweep({}), 0u);
    at_nomination_of(".DS_Store");
    now += 600s;
    EXPECT_EQ(sweep({}), 1u);
    EXPECT_TRUE(fs::exists(folder / ".orphans" / ".DS_Store"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.png"));
    EXPECT_FALSE(fs::exists(marker("sub")));
}

TEST_F(FolderSweep, NominateNothingForgetsNominationsAndStillRestores) {
    put(folder / "a.png");
    put(folder / "b.png");
    put(folder / ".orphans" / "c.png", "C");
    EXPECT_EQ(sweep({}), 0u);
    ASSERT_TRUE(fs::exists(marker("a.png")));
    at_nomination_of("a.png");
    now += 3600s;
    EXPECT_EQ(sweep({"c"}, true), 0u);
    EXPECT_FALSE(fs::exists(folder / kSweepCandidatesDir));
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"a.png", "x"}, {"b.png", "x"}, {"c.png", "C"}}));
    // The grace period starts again at the next full sweep.
    EXPECT_EQ(sweep({"c"}), 0u);
    EXPECT_TRUE(fs::exists(folder / "a.png"));
}

TEST_F(FolderSweep, ManySweepsWithChangingReferencesNeverLoseAFile) {
    // Twelve files whose references come and go over a simulated day, a
    // sweep every three minutes, some names quarantined more than once.
    for (int i = 0; i < 12; ++i) put(folder / ("m" + std::to_string(i) + ".png"), std::to_string(i));
    auto before = files();
    std::uint32_t moved = 0;
    std::uint64_t state = 12345;
    for (int round = 0; round < 480; ++round) {
        KeySet keep;
        for (int i = 0; i < 12; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            if ((state >> 33) % 3 == 0) keep.insert("m" + std::to_string(i));
        }
        auto count = sweep(keep, round % 7 == 0);
        ASSERT_TRUE(count) << count.error().to_string();
        moved += *count;
        // A quarantined name comes back as a new file.
        if (round % 5 == 0 && !fs::exists(folder / "m3.png")) put(folder / "m3.png", "again " + std::to_string(round));
        now += 180s;
        std::multiset<std::string> held, kept_before;
        for (const auto& [path, text] : files()) held.insert(text);
        for (const auto& [path, text] : before) kept_before.insert(text);
        for (const auto& text : kept_before) ASSERT_TRUE(held.contains(text)) << "lost " << text << " in round " << round;
        before = files();
    }
    EXPECT_GT(moved, 0u);
}

TEST_F(FolderSweep, AMissingFolderIsZeroAndStaysMissing) {
    const fs::path missing = scratch.path() / "frames";
    EXPECT_EQ(sweep_dir(missing, {}, false, clock), 0u);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FolderSweep, AMarkerFromTheFutureIsNotDue) {
    put(folder / "a.png");
    EXPECT_EQ(sweep({}), 0u);
    at_nomination_of("a.png");
    now -= 1s;  // the clock went back
    EXPECT_EQ(sweep({}), 0u);
    EXPECT_TRUE(fs::exists(folder / "a.png"));
}

}  // namespace
}  // namespace tavik::commands::ai_studio_media

// The critique's memory of watched windows (its file, the 100-entry cap)
// and the seconds of a file that changed since they were watched, over a
// stand-in shot scanner.

#include "agent/tools/unwatched_changes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "agent/tools/critique_memory.hpp"
#include "agent/tools/export_stops.hpp"
#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::unwatched_changes {
namespace {

namespace fs = std::filesystem;

// `seconds` of flat frames at ten a second, `value` from `from` to `to`.
look_shots::Luma frames(double seconds, std::uint8_t base, double from = 0, double to = 0, std::uint8_t value = 0) {
    look_shots::Luma out;
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
        const double t = i / 10.0;
        out.push_back(std::string(12, static_cast<char>(t + 1e-9 >= from && t + 1e-9 < to ? value : base)));
    }
    return out;
}

class UnwatchedChanges : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path());
        look_shots::install_scanner([this](const fs::path& file) -> std::optional<look_shots::Scan> {
            const auto found = scans_.find(file.string());
            if (found == scans_.end()) return std::nullopt;
            return look_shots::Scan{std::vector<double>(found->second.size(), 0), found->second};
        });
    }
    void TearDown() override {
        look_shots::install_scanner(std::nullopt);
        export_stops::note_beside("");
    }
    std::string render(const std::string& name, look_shots::Luma luma) {
        const fs::path file = root_ / name;
        std::ofstream(file) << name << luma.size();
        scans_[file.string()] = std::move(luma);
        return file.string();
    }
    std::optional<std::string> look(const std::string& path, double lo, double hi) {
        return runtime::block_on(unwatched(root_, path, lo, hi));
    }

    test::ScratchDir scratch_{"unwatched"};
    fs::path root_;
    std::map<std::string, look_shots::Luma> scans_;
};

TEST_F(UnwatchedChanges, TheMemoryKeepsTheNewestHundredInItsFile) {
    EXPECT_TRUE(watched_in(root_, std::nullopt).empty());
    for (int i = 0; i < 101; ++i) watched_in(root_, WatchedWindow{"r" + std::to_string(i) + ".mp4", {i, i + 1.5}});
    const auto windows = watched_in(root_, std::nullopt);
    ASSERT_EQ(windows.size(), 100u);
    EXPECT_EQ(windows.front().path, "r1.mp4");
    EXPECT_EQ(windows.back(), (WatchedWindow{"r100.mp4", {100, 101.5}}));
    const nlohmann::json stored = critique_memory::read(root_, kWindowsMemory);
    ASSERT_TRUE(stored.is_array());
    EXPECT_EQ(stored.size(), 100u);
    EXPECT_EQ(stored.back(), nlohmann::json::parse(R"(["r100.mp4",[100.0,101.5]])"));
    // A memory file that is not a list reads as nothing watched.
    test::ScratchDir other{"unwatched-other"};
    critique_memory::write(other.path(), kWindowsMemory, nlohmann::json{{"not", "a list"}});
    EXPECT_TRUE(watched_in(other.path(), std::nullopt).empty());
}

TEST_F(UnwatchedChanges, TellsTheSecondsThatChangedOutsideTheWindowWatchedNow) {
    const std::string first = render("first.mp4", frames(30, 80));
    const std::string second = render("second.mp4", frames(30, 80, 12.3, 12.9, 160));
    // Nothing watched yet.
    EXPECT_EQ(look(second, 0, 5), std::nullopt);
    watched_in(root_, WatchedWindow{first, {10, 20}});
    EXPECT_EQ(look(second, 0, 5), "12.30-12.90 s");
    // The change inside the window being watched now is not told.
    EXPECT_EQ(look(second, 10, 15), std::nullopt);
    // The reference last looked at beside a sequence is never compared.
    export_stops::note_beside(second);
    EXPECT_EQ(look(second, 0, 5), std::nullopt);
    export_stops::note_beside("");
    // A watched render more than 15 % shorter is no basis.
    const std::string short_one = render("short.mp4", frames(8, 80));
    const std::string current = render("current.mp4", frames(10, 80, 2, 3, 200));
    watched_in(root_, WatchedWindow{short_one, {0, 8}});
    EXPECT_EQ(look(current, 0, 0), std::nullopt);
    // Without a scan nothing is told.
    EXPECT_EQ(look((root_ / "missing.mp4").string(), 0, 0), std::nullopt);
}

TEST(UnwatchedChangesRuns, NewestWindowDecidesAndRunsCloseAtTheEnd) {
    const look_shots::Luma current = frames(3, 100, 1, 3, 200);
    const look_shots::Luma old_render = frames(3, 100);
    const look_shots::Luma newer_render = frames(3, 100, 1, 2, 200);
    std::vector<WatchedLuma> pairs = {{{0, 3}, old_render}, {{1.5, 3}, newer_render}};
    // 1.0-1.5 against the old render, 1.5-2.0 the same as the newer one,
    // 2.0-3.0 changed against the newer one, open to the end.
    const auto runs = changed(current, pairs, 0, 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_DOUBLE_EQ(runs[0].first, 1.0);
    EXPECT_DOUBLE_EQ(runs[0].second, 1.5);
    EXPECT_DOUBLE_EQ(runs[1].first, 2.0);
    EXPECT_DOUBLE_EQ(runs[1].second, 3.0);
    // A change of a hair under 0.3 % is no change; frames of another size are.
    look_shots::Luma faint = frames(1, 100);
    faint[2][0] = static_cast<char>(109);  // mean 0.75 / 255 < 0.3 %
    faint[4].pop_back();
    const auto faint_runs = changed(faint, {{{0, 1}, frames(1, 100)}}, 0, 0);
    ASSERT_EQ(faint_runs.size(), 1u);
    EXPECT_DOUBLE_EQ(faint_runs[0].first, 0.4);
    EXPECT_DOUBLE_EQ(faint_runs[0].second, 0.5);
    EXPECT_TRUE(changed(current, {}, 0, 0).empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::unwatched_changes

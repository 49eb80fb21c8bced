#include "persistence/save/save_as_attempt.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "persistence/open/new_open_seed.hpp"
#include "commands/project/save.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

// A window whose project is saved in Film; Save As goes through the save
// command's own body.
class FailedSaveAs : public ::testing::Test {
protected:
    test::ScratchDir scratch{"failed-save-as"};
    fs::path film = scratch.path() / "Film";
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Untitled");

    void SetUp() override {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window->project.project.write();
            live->sequences.push_back(make_seed_sequence(live->project_settings));
            live->active_sequence_id = live->sequences.front().id;
            live->is_dirty = true;
        }());
        auto first = save(film);
        ASSERT_TRUE(first) << first.error().to_string();
    }

    Result<void> save(const fs::path& requested) {
        return runtime::block_on(
            save_project_inner_with_canvas_under_lifecycle(nullptr, std::nullopt, requested, std::nullopt, *window));
    }
    static fs::path bin_index(const fs::path& root) { return root / ".tavik" / "media" / "bin-index.json"; }
};

TEST_F(FailedSaveAs, LeavesNothingInTheNewFolderSoARetrySucceeds) {
    // The Save As writes the new folder, then fails carrying the bin index.
    test::write_text(bin_index(film), "{ not an index");
    for (const fs::path& target : {scratch.path() / "New", scratch.path() / "Empty"}) {
        SCOPED_TRACE(target.string());
        const bool existed = target.filename() == "Empty";
        if (existed) fs::create_directories(target);
        auto failed = save(target);
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().as<error_kind::ProjectCorrupted>(), nullptr) << failed.error().to_string();
        EXPECT_FALSE(fs::exists(target / ".tavik"));
        EXPECT_EQ(fs::exists(target), existed);
        // The window still has Film open and saves there.
        EXPECT_TRUE(save(film));
        EXPECT_TRUE(fs::exists(film / ".tavik" / "project.tavik"));
    }

    test::write_text(bin_index(film), R"({"version": 1, "entries": {}})");
    const fs::path target = scratch.path() / "New";
    auto retried = save(target);
    ASSERT_TRUE(retried) << retried.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(target / ".tavik" / "project.tavik"));
}

TEST_F(FailedSaveAs, AFolderThatAlreadyHeldAProjectIsLeftAlone) {
    const fs::path occupied = scratch.path() / "Occupied";
    test::write_text(occupied / ".tavik" / "project.tavik", "someone else's");
    ASSERT_FALSE(save(occupied));
    EXPECT_EQ(test::read_text(occupied / ".tavik" / "project.tavik"), "someone else's");
}

}  // namespace
}  // namespace tavik::commands::project

// The save snapshot: the frozen copy and what it changes in the live
// project, the refusals while an edit is under way, the media it puts back
// or carries, and media following the copy into another folder.

#include "persistence/save/save_snapshot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "edit/edit_command.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "types/project_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

utils::Uuid numbered(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
    return *utils::Uuid::parse(text);
}

types::MediaItem media(unsigned n, std::string path) {
    types::MediaItem item;
    item.id = numbered(n);
    item.file_name = fs::path(path).filename().string();
    item.file_path = std::move(path);
    return item;
}

std::vector<unsigned> ids_of(const std::vector<types::MediaItem>& items) {
    std::vector<unsigned> out;
    for (const auto& item : items) out.push_back(static_cast<unsigned>(std::stoul(item.id.to_string().substr(24), nullptr, 16)));
    return out;
}

class SnapshotForSave : public ::testing::Test {
protected:
    static runtime::Task<void> edit(state::app::AppState& s, std::function<void(types::ProjectState&)> change) {
        auto project = co_await s.project.project.write();
        change(*project);
    }
    static runtime::Task<types::ProjectState> read(state::app::AppState& s) {
        auto project = co_await s.project.project.read();
        co_return *project;
    }
    static runtime::Task<void> cache(state::app::AppState& s, types::MediaItem item) {
        auto cached = co_await s.project.media_by_id.write();
        cached->emplace(item.id, std::move(item));
    }
    types::ProjectState live() { return runtime::block_on(read(*state_)); }
    state::DirtyFiles::Marks marks() { return runtime::block_on(state_->project.dirty->marks()); }
    Result<SaveSnapshot> snapshot(std::optional<std::vector<types::MediaItem>> carried = std::nullopt,
                                                     std::optional<std::string> name = std::nullopt,
                                                     std::optional<fs::path> target = std::nullopt) {
        return runtime::block_on(snapshot_for_save(std::move(carried), *state_, entry_, std::move(name),
                                                   std::move(target), saved_at_));
    }
    // A timeline clip that plays media `n`.
    static void play(types::ProjectState& p, unsigned n) {
        types::Sequence sequence;
        sequence.id = numbered(900);
        types::Track track;
        track.id = numbered(901);
        types::clip::Clip clip;
        clip.id = numbered(902);
        clip.track_id = track.id;
        clip.media_ref = numbered(n);
        clip.timeline_out = types::Time{1, 1};
        clip.source_out = types::Time{1, 1};
        track.clips.emplace_back(std::move(clip));
        sequence.tracks.push_back(std::move(track));
        p.sequences.push_back(std::move(sequence));
    }

    test::ScratchDir scratch_{"save-snapshot"};
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Live");
    fs::path entry_ = scratch_.path() / "target" / ".tavik" / "project.tavik";
    const json::UtcDateTime saved_at_{std::chrono::seconds{1'700'000'000}};
};

TEST_F(SnapshotForSave, CopyTakesThePlaceTimeAndNameOfTheSave) {
    runtime::block_on(edit(*state_, [](auto& p) { p.media_items = {media(1, "/m/a.mov")}; }));
    auto unnamed = snapshot();
    ASSERT_TRUE(unnamed) << unnamed.error().to_string();
    EXPECT_EQ(unnamed->project.project_info.file_path, entry_.string()) << "a never-saved project gets the entry";
    EXPECT_EQ(unnamed->project.project_info.modified_at, saved_at_);
    EXPECT_EQ(unnamed->project.project_info.name, "Live");
    EXPECT_TRUE(*ProjectSaveToken::matches(unnamed->token, live()));
    EXPECT_FALSE(live().project_info.file_path) << "the live project keeps its place";
    EXPECT_FALSE(live().is_dirty) << "nothing put back, the flag is left as it was";
    EXPECT_FALSE(marks().media_index);

    auto named = snapshot(std::vector<types::MediaItem>{}, "New Name");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->project.project_info.name, "New Name");
    EXPECT_EQ(ids_of(named->project.media_items), std::vector<unsigned>{1}) << "an empty carried list changes nothing";
}

TEST(SaveSnapshotMerge, CarriedMediaMergeById) {
    std::vector<types::MediaItem> items = {media(1, "/a"), media(2, "/b"), media(3, "/c")};
    merge_media_by_id(items, {media(2, "/b2"), media(7, "/x"), media(5, "/y"), media(7, "/x2")});
    EXPECT_EQ(ids_of(items), (std::vector<unsigned>{1, 2, 3, 7, 5}));
    EXPECT_EQ(items[1].file_path, "/b2") << "replaced in its place";
    EXPECT_EQ(items[3].file_path, "/x2") << "a later duplicate replaces the appended one";
}

TEST_F(SnapshotForSave, OpenUndoGroupRefusesAtOnceAndChangesNothing) {
    runtime::block_on(edit(*state_, [](auto& p) { play(p, 4); }));
    runtime::block_on(cache(*state_, media(4, "/m/cached.mov")));
    {
        auto undo = runtime::block_on(state_->project.undo.lock());
        undo->begin_sequence_group("drag", std::nullopt);
    }
    const auto before = marks();
    auto refused = snapshot();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Edit rejected: An editing group is still in progress; save will retry when it finishes");
    EXPECT_TRUE(live().media_items.empty()) << "nothing was put back";
    EXPECT_FALSE(live().is_dirty);
    EXPECT_EQ(marks(), before);
}

TEST_F(SnapshotForSave, PutsBackMediaTheTimelineStillPlays) {
    runtime::block_on(edit(*state_, [](auto& p) {
        p.media_items = {media(1, "/m/a.mov")};
        play(p, 4);
    }));
    runtime::block_on(cache(*state_, media(4, "/m/cached.mov")));
    runtime::block_on(cache(*state_, media(5, "/m/unused.mov")));
    auto snap = snapshot();
    ASSERT_TRUE(snap) << snap.error().to_string();
    EXPECT_EQ(ids_of(snap->project.media_items), (std::vector<unsigned>{1, 4}));
    EXPECT_EQ(ids_of(live().media_items), (std::vector<unsigned>{1, 4}));
    EXPECT_TRUE(live().is_dirty);
    EXPECT_TRUE(marks().media_index);
    EXPECT_TRUE(*ProjectSaveToken::matches(snap->token, live())) << "the token is taken after the promotion";
}

TEST_F(SnapshotForSave, PutsBackMediaTheImportRecordsName) {
    const fs::path root = scratch_.path() / "old";
    const fs::path records = root / ".tavik" / "assets-meta";
    fs::create_directories(records);
    types::ImportRecord record;
    record.media_id = numbered(6);
    record.mode = types::ImportMode::Copy;
    record.original_path = "/downloads/b.mov";
    record.project_relative_path = "footage/b.mov";
    std::ofstream(records / "b.json") << *json::to_pretty_text(record);
    record.project_relative_path.reset();  // a reference: names no file of the project
    record.original_path = "/downloads/c.mov";
    std::ofstream(records / "c.json") << *json::to_pretty_text(record);
    record.project_relative_path = "footage/a.mov";
    std::ofstream(records / "a.json") << *json::to_pretty_text(record);
    std::ofstream(records / "broken.json") << "{";
    runtime::block_on(edit(*state_, [&](auto& p) {
        p.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        p.media_items = {media(1, (root / "footage" / "a.mov").string())};
    }));
    runtime::block_on(cache(*state_, media(6, root.string() + "//footage/b.mov")));
    runtime::block_on(cache(*state_, media(7, "/downloads/c.mov")));
    runtime::block_on(cache(*state_, media(8, (root / "footage" / "a.mov").string())));  // the bin has that path
    auto snap = snapshot();
    ASSERT_TRUE(snap) << snap.error().to_string();
    EXPECT_EQ(ids_of(live().media_items), (std::vector<unsigned>{1, 6}));
    EXPECT_TRUE(live().is_dirty);
    EXPECT_TRUE(marks().media_index);
}

TEST_F(SnapshotForSave, LiveEditRefusesButKeepsMediaPutBack) {
    runtime::block_on(edit(*state_, [](auto& p) { play(p, 4); }));
    runtime::block_on(cache(*state_, media(4, "/m/cached.mov")));
    const auto opacity = [](double v) {
        return *commands::edit::read_edit_command({{"type", "SetClipOpacity"},
                                                   {"clip_id", numbered(902).to_string()},
                                                   {"value", {{"type", "static"}, {"value", v}}}});
    };
    state_->project.timeline_journal()->preview(live(), numbered(900), opacity(0.3), std::vector{opacity(1.0)});
    auto refused = snapshot();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Edit rejected: A live edit is still in progress; save will retry after its final command");
    EXPECT_EQ(ids_of(live().media_items), std::vector<unsigned>{4});
    EXPECT_TRUE(live().is_dirty);
    EXPECT_FALSE(marks().media_index) << "the mark comes only after a taken copy";
}

TEST_F(SnapshotForSave, MediaFollowTheCopyIntoAnotherFolder) {
    const fs::path old_root = scratch_.path() / "old";
    const fs::path footage = old_root / "footage" / "a.mov";
    fs::create_directories(footage.parent_path());
    std::ofstream(footage) << "frames";
    const std::string outside = (scratch_.path() / "elsewhere.mov").string();
    runtime::block_on(edit(*state_, [&](auto& p) {
        p.project_info.file_path = (old_root / ".tavik" / "project.tavik").string();
        p.media_items = {media(1, footage.string()), media(2, outside), media(3, (old_root / "gone.mov").string()),
                         media(4, (old_root / ".." / "escape.mov").string())};
        p.media_items[0].thumbnail_path = (old_root / ".tavik" / "cache" / "t.jpg").string();
        p.media_items[1].thumbnail_path = "/cache/t.jpg";
    }));
    const fs::path target = scratch_.path() / "target";
    auto snap = snapshot(std::nullopt, "Target", target);
    ASSERT_TRUE(snap) << snap.error().to_string();
    const auto& items = snap->project.media_items;
    EXPECT_EQ(items[0].file_path, (target / "footage" / "a.mov").string());
    EXPECT_FALSE(items[0].is_offline);
    EXPECT_FALSE(items[0].thumbnail_path) << "made again for the new place";
    EXPECT_EQ(fs::read_symlink(target / "footage" / "a.mov"), footage);
    EXPECT_EQ(items[1].file_path, outside);
    EXPECT_EQ(items[1].thumbnail_path, "/cache/t.jpg");
    EXPECT_EQ(items[2].file_path, (target / "gone.mov").string());
    EXPECT_TRUE(items[2].is_offline) << "a missing source moves and goes offline";
    EXPECT_EQ(items[3].file_path, (old_root / ".." / "escape.mov").string()) << "climbs out: not under the folder";
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_.path() / "escape.mov")));
    EXPECT_EQ(live().media_items[0].file_path, footage.string()) << "only the copy moves";

    // Once more onto the same target: the links are found in place.
    ASSERT_TRUE(snapshot(std::nullopt, std::nullopt, target));
}

TEST_F(SnapshotForSave, RelocationOntoTheSameFolderThroughALinkChangesNothing) {
    const fs::path root = scratch_.path() / "old";
    fs::create_directories(root / "footage");
    std::ofstream(root / "footage" / "a.mov") << "frames";
    fs::create_symlink(root, scratch_.path() / "alias");
    runtime::block_on(edit(*state_, [&](auto& p) {
        p.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        p.media_items = {media(1, (root / "footage" / "a.mov").string())};
    }));
    auto snap = snapshot(std::nullopt, std::nullopt, scratch_.path() / "alias");
    ASSERT_TRUE(snap) << snap.error().to_string();
    EXPECT_EQ(snap->project.media_items[0].file_path, (root / "footage" / "a.mov").string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "footage" / "a.mov"))) << "never linked onto itself";
}

TEST_F(SnapshotForSave, MediaInsideTheSidecarRefuseRelocation) {
    const fs::path root = scratch_.path() / "old";
    const std::string inside = (root / ".tavik" / "cache" / "a.mov").string();
    runtime::block_on(edit(*state_, [&](auto& p) {
        p.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        p.media_items = {media(1, inside)};
    }));
    auto refused = snapshot(std::nullopt, std::nullopt, scratch_.path() / "target");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Edit rejected: Media path must not live inside .tavik: " + inside);
    EXPECT_FALSE(fs::exists(scratch_.path() / "target")) << "refused before any file is touched";
}

}  // namespace
}  // namespace tavik::commands::project

// Where a requested save goes (the resolution table, with links, case and
// the project's own entry on disk), which paths a storage mode may record,
// and how a finished save lands in the live project.

#include "persistence/save/save_target.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "persistence/save/save_token.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using Mode = state::app::ProjectStorageMode;

constexpr std::string_view kSplitEntry =
    "project {\n    width: 1920\n}\n\ninclude \"media/index.tavik\"\ninclude \"sequences/seq-a.tavik\"\n";
constexpr std::string_view kInlineEntry =
    "project {\n    width: 1920\n}\n\nasset interview { type: video file: \"media/interview.mov\" }\n"
    "include \"sequences/seq-a.tavik\"\n";


runtime::Task<void> open_as(state::app::AppState& s, std::optional<std::string> recorded, std::optional<Mode> mode) {
    {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(recorded);
    }
    auto held = co_await s.project.storage_mode.write();
    *held = mode;
}

std::string describe(const Result<SaveTarget>& target) {
    if (!target) return "error: " + target.error().to_string();
    if (const auto* w = target->workspace()) return "workspace " + w->root.string();
    const auto& f = *target->single_file();
    return "file " + f.path.string() + " ." + f.extension + " " + std::string(state::app::debug_text(f.mode));
}

class SaveTargetResolution : public ::testing::Test {
protected:
    std::string resolve(std::optional<std::string> recorded, std::optional<Mode> mode, const fs::path& requested) {
        runtime::block_on(open_as(*state_, std::move(recorded), mode));
        return describe(runtime::block_on(resolve_save_target(*state_, requested)));
    }
    std::string at(std::string_view relative) const { return (scratch_.path() / relative).string(); }

    test::ScratchDir scratch_{"save-target"};
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
};

TEST_F(SaveTargetResolution, Table) {
    fs::create_directories(at("existing"));
    fs::create_directories(at("real"));
    test::write_text(at("real/cut.tavik"), "legacy");
    fs::create_symlink(at("real"), at("link"));
    struct Case {
        const char* what;
        std::optional<std::string> recorded;
        std::optional<Mode> mode;
        std::string requested;
        std::string expected;
    };
    const std::string own = at("own/.tavik/project.tavik");
    const Case cases[] = {
        // A save to another place.
        {"never saved, existing folder", std::nullopt, std::nullopt, at("existing"), "workspace " + at("existing")},
        {"never saved, .tavik file", std::nullopt, std::nullopt, at("cut.tavik"),
         "file " + at("cut.tavik") + " .tavik LegacySingle"},
        {"never saved, .tavikproj file", std::nullopt, std::nullopt, at("cut.tavikproj"),
         "file " + at("cut.tavikproj") + " .tavikproj LegacySingle"},
        {"upper-case extension is a new folder", std::nullopt, std::nullopt, at("X.TAVIK"), "workspace " + at("X.TAVIK")},
        {"another extension is a new folder", std::nullopt, std::nullopt, at("notes.txt"),
         "workspace " + at("notes.txt")},
        {"another project's entry, even missing", own, Mode::SplitWorkspace, at("other/.tavik/project.tavik"),
         "error: Edit rejected: Tavik blocked a save into another project's workspace entry: " +
             at("other/.tavik/project.tavik") + ". Use File > Save As\u2026 and choose an empty folder"},
        // The project's own path, its entry not on disk: by the window's mode.
        {"split, entry deleted", own, Mode::SplitWorkspace, own, "workspace " + at("own")},
        {"inline, entry deleted", own, Mode::InlineWorkspace, own, "file " + own + " .tavik InlineWorkspace"},
        {"split recorded at a non-entry path", at("proj.tavik"), Mode::SplitWorkspace, at("proj.tavik"),
         "error: Edit rejected: Split workspace has an invalid save target: " + at("proj.tavik")},
        {"damaged split", own, Mode::CorruptSplit, own,
         "error: Edit rejected: Tavik detected a damaged split project and blocked overwriting it. Reopen the "
         "project and choose Back Up and Repair, or use File > Save As\u2026 to save the current edits to a new "
         "project folder"},
        {"no storage form known", own, std::nullopt, own,
         "error: Edit rejected: Tavik could not determine this project's storage format and blocked overwriting "
         "it. Use File > Save As\u2026 to save the current edits to a new project folder"},
        {"legacy without extension", at("cut"), Mode::LegacySingle, at("cut"), "file " + at("cut") + " .tavik LegacySingle"},
        {"legacy keeps its extension", at("cut.tavikproj"), Mode::LegacySingle, at("cut.tavikproj"),
         "file " + at("cut.tavikproj") + " .tavikproj LegacySingle"},
        {"the same file through a link", at("real/cut.tavik"), Mode::LegacySingle, at("link/cut.tavik"),
         "file " + at("link/cut.tavik") + " .tavik LegacySingle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(c.recorded, c.mode, c.requested), c.expected) << c.what;
    }
}

TEST_F(SaveTargetResolution, OwnEntryOnDiskResolvesByItsLayout) {
    const std::string entry = at("own/.tavik/project.tavik");
    test::write_text(entry, kInlineEntry);
    EXPECT_EQ(resolve(entry, Mode::InlineWorkspace, entry), "file " + entry + " .tavik InlineWorkspace");
    test::write_text(entry, kSplitEntry);
    EXPECT_EQ(resolve(entry, Mode::SplitWorkspace, entry), "workspace " + at("own"));
    // The window believes inline but the disk is split: the window's mode
    // alone would have written the entry as one file over the parts.
    EXPECT_EQ(resolve(entry, Mode::InlineWorkspace, entry), "workspace " + at("own"));
    // A split window must not overwrite an entry now inline.
    test::write_text(entry, kInlineEntry);
    EXPECT_TRUE(resolve(entry, Mode::SplitWorkspace, entry).starts_with("error: ")) << "layout gate refuses";
}

TEST(SaveStatePath, ModeAndPathMustAgree) {
    const std::string entry = "/p/.tavik/project.tavik";
    struct Case {
        std::string path;
        Mode mode;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {entry, Mode::SplitWorkspace, ""},
        {entry, Mode::InlineWorkspace, ""},
        {entry, Mode::CorruptSplit, ""},
        {entry, Mode::LegacySingle, "Edit rejected: A workspace entry must not be recorded as a legacy single file: " + entry},
        {"/p/cut.tavik", Mode::LegacySingle, ""},
        {"/p/cut.tavik", Mode::CorruptSplit, ""},
        {"/p/cut.tavik", Mode::SplitWorkspace,
         "Edit rejected: Workspace state path must be the canonical .tavik/project.tavik entry: /p/cut.tavik"},
        {"/p/.tavik/PROJECT.tavik", Mode::InlineWorkspace,
         "Edit rejected: Workspace state path must be the canonical .tavik/project.tavik entry: "
         "/p/.tavik/PROJECT.tavik"},
    };
    for (const Case& c : cases) {
        auto checked = validate_save_state_path(c.path, c.mode);
        EXPECT_EQ(checked ? "" : checked.error().to_string(), c.error) << c.path;
    }
}

TEST(SaveTargetHelpers, OpenProjectAndSamePath) {
    test::ScratchDir scratch("save-target-helpers");
    const fs::path real = scratch.path() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, scratch.path() / "link");
    EXPECT_FALSE(is_same_project_path(std::nullopt, real));
    EXPECT_TRUE(is_same_project_path(real, scratch.path() / "link"));
    EXPECT_FALSE(is_same_project_path(real / "a", scratch.path() / "link" / "a")) << "unresolvable counts as different";
    EXPECT_TRUE(is_same_project_path(real / "a", real / "." / "a"));

    const SaveTarget folder{SaveTarget::Workspace{"/p"}};
    const SaveTarget file{SaveTarget::SingleFile{"/p/cut.tavik", "tavik", Mode::LegacySingle}};
    EXPECT_TRUE(targets_open_project(std::nullopt, folder));
    EXPECT_TRUE(targets_open_project(fs::path("/p/.tavik/project.tavik"), folder));
    EXPECT_FALSE(targets_open_project(fs::path("/q/.tavik/project.tavik"), folder));
    EXPECT_FALSE(targets_open_project(fs::path("/p/cut.tavik"), folder)) << "not an entry";
    EXPECT_TRUE(targets_open_project(fs::path("/p//cut.tavik"), file));
    EXPECT_FALSE(targets_open_project(fs::path("/p/.tavik/project.tavik"), file));

    EXPECT_EQ(root_for_known_split_workspace("/p/.tavik/project.tavik"), fs::path("/p"));
    EXPECT_EQ(root_for_known_split_workspace("/p/project.tavik"), std::nullopt);
}

// Applying a save: a project saved while nothing changed is clean and takes
// the saved media (keeping the live cache pointers); an edit during the save
// keeps the project unsaved with its live media and name.
class ApplySave : public ::testing::Test {
protected:
    void SetUp() override {
        types::MediaItem item;
        item.id = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
        item.file_path = "/m/a.mov";
        item.file_name = "a.mov";
        item.thumbnail_path = "/cache/live-thumb.jpg";
        runtime::block_on(edit(*state_, [item](types::ProjectState& p) {
            p.project_info.name = "Cut";
            p.project_info.file_path = "/p/.tavik/project.tavik";
            p.media_items = {item};
            p.is_dirty = true;
        }));
        token_ = *ProjectSaveToken::capture(live());
        saved_media_ = live().media_items;
        saved_media_[0].thumbnail_path.reset();
        saved_media_[0].description = "described during the save";
    }
    static runtime::Task<void> edit(state::app::AppState& s, std::function<void(types::ProjectState&)> change) {
        auto project = co_await s.project.project.write();
        change(*project);
    }
    static runtime::Task<types::ProjectState> read(state::app::AppState& s) {
        auto project = co_await s.project.project.read();
        co_return *project;
    }
    static runtime::Task<std::optional<Mode>> mode(state::app::AppState& s) {
        auto held = co_await s.project.storage_mode.read();
        co_return *held;
    }
    types::ProjectState live() { return runtime::block_on(read(*state_)); }
    Result<AppliedSave> apply(const fs::path& path, Mode mode, std::optional<std::string> name = "Renamed") {
        return runtime::block_on(
            apply_save_to_state(*state_, path, token_, saved_media_, std::move(name), saved_at_, mode));
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ProjectSaveToken token_;
    std::vector<types::MediaItem> saved_media_;
    const json::UtcDateTime saved_at_{std::chrono::seconds{1'700'000'000}};
};

TEST_F(ApplySave, UnchangedProjectBecomesCleanWithTheSavedMedia) {
    auto applied = apply("/p/.tavik/project.tavik", Mode::SplitWorkspace);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_TRUE(applied->applied);
    EXPECT_EQ(applied->project_name, "Renamed");
    const auto p = live();
    EXPECT_FALSE(p.is_dirty);
    EXPECT_EQ(p.project_info.modified_at, saved_at_);
    ASSERT_EQ(p.media_items.size(), 1u);
    EXPECT_EQ(p.media_items[0].description, "described during the save");
    EXPECT_EQ(p.media_items[0].thumbnail_path, "/cache/live-thumb.jpg") << "live cache pointer carried over";
    EXPECT_EQ(runtime::block_on(mode(*state_)), Mode::SplitWorkspace);
}

TEST_F(ApplySave, CachePointerChangeDuringTheSaveStillApplies) {
    runtime::block_on(edit(*state_, [](types::ProjectState& p) { p.media_items[0].proxy_path = "/cache/proxy.mov"; }));
    auto applied = apply("/p/.tavik/project.tavik", Mode::SplitWorkspace);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->applied);
    EXPECT_EQ(live().media_items[0].proxy_path, "/cache/proxy.mov");
}

TEST_F(ApplySave, EditDuringTheSaveKeepsTheProjectUnsaved) {
    runtime::block_on(state_->project.dirty->mark_media_index());
    runtime::block_on(edit(*state_, [](types::ProjectState& p) { p.media_items[0].clip_name = "edited meanwhile"; }));
    auto applied = apply("/q/.tavik/project.tavik", Mode::SplitWorkspace);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_FALSE(applied->applied);
    EXPECT_EQ(applied->project_name, "Cut");
    const auto p = live();
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(p.media_items[0].clip_name, "edited meanwhile");
    EXPECT_FALSE(p.media_items[0].description) << "the saved media list was not installed";
    EXPECT_EQ(p.project_info.file_path, "/q/.tavik/project.tavik") << "the place and time are installed anyway";
    EXPECT_EQ(p.project_info.modified_at, saved_at_);
    EXPECT_EQ(runtime::block_on(mode(*state_)), Mode::SplitWorkspace);
    EXPECT_TRUE(runtime::block_on(state_->project.dirty->marks()).media_index) << "its dirty mark stays";
}

TEST_F(ApplySave, PathThatDoesNotSuitTheModeChangesNothing) {
    auto applied = apply("/p/cut.tavik", Mode::SplitWorkspace);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().to_string(),
              "Edit rejected: Workspace state path must be the canonical .tavik/project.tavik entry: /p/cut.tavik");
    const auto p = live();
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(p.project_info.file_path, "/p/.tavik/project.tavik");
    EXPECT_EQ(p.project_info.name, "Cut");
    EXPECT_EQ(runtime::block_on(mode(*state_)), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::project

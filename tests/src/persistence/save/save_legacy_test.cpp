// The single-file save: the timeline-text and JSON forms of a legacy file,
// the sidecar beside them, the refusals before anything is written, and an
// inline workspace with and without a catalogue.

#include "persistence/save/save_legacy.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/open/new_open_seed.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;



// jq's answer for `filter` on `file`, as the outside world reads it.
std::string jq(const std::string& filter, const fs::path& file) {
    return test::shell_output("jq -r " + test::shell_quote(filter) + " " + test::shell_quote(file.string()))
        .value_or("<jq failed>");
}

types::ProjectState live(state::app::AppState& window) {
    return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
        auto project = co_await window.project.project.read();
        co_return *project;
    }());
}

std::optional<ProjectStorageMode> mode_of(state::app::AppState& window) {
    return runtime::block_on([&]() -> runtime::Task<std::optional<ProjectStorageMode>> {
        auto mode = co_await window.project.storage_mode.read();
        co_return *mode;
    }());
}

void set_live(state::app::AppState& window, std::function<void(types::ProjectState&)> change,
              std::optional<ProjectStorageMode> mode = std::nullopt) {
    runtime::block_on([&]() -> runtime::Task<void> {
        {
            auto project = co_await window.project.project.write();
            change(*project);
        }
        if (mode) co_await window.project.install_storage_mode(*mode);
    }());
}

Result<void> save(state::app::AppState& window, std::optional<state::LocalProjectCatalog> catalog,
                  const fs::path& path, std::string extension, ProjectStorageMode mode) {
    return runtime::block_on(save_legacy(nullptr, window, std::move(catalog), path, std::move(extension), mode));
}

class SaveLegacy : public ::testing::Test {
protected:
    test::ScratchDir scratch{"save-legacy"};
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Untitled");

    void SetUp() override {
        set_live(*window, [](types::ProjectState& p) {
            p.sequences.push_back(make_seed_sequence(p.project_settings));
            p.active_sequence_id = p.sequences.front().id;
            p.is_dirty = true;
        });
    }
};

TEST_F(SaveLegacy, TextFormWritesTimelineTextAndSidecarAndTakesTheFileName) {
    // The folder does not exist yet; an auto-save copy of the file is left
    // from before.
    const fs::path film = scratch.path() / "new" / "Film.tavik";
    test::write_text(scratch.path() / "new" / "Film.tavik.autosave", "old copy");

    auto saved = save(*window, std::nullopt, film, "tavik", ProjectStorageMode::LegacySingle);
    ASSERT_TRUE(saved) << saved.error().to_string();

    const std::string text = test::read_text(film);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << "timeline text, not JSON";
    EXPECT_EQ(jq(".name", scratch.path() / "new" / "Film.tavik.meta"), "Film\n");
    EXPECT_FALSE(fs::exists(scratch.path() / "new" / ".tavik")) << "no workspace metadata for a legacy file";
    EXPECT_FALSE(fs::exists(scratch.path() / "new" / "Film.tavik.autosave"));

    const types::ProjectState project = live(*window);
    EXPECT_EQ(project.project_info.name, "Film");
    EXPECT_EQ(project.project_info.file_path, film.string());
    EXPECT_FALSE(project.is_dirty);
    EXPECT_EQ(mode_of(*window), ProjectStorageMode::LegacySingle);
}

TEST_F(SaveLegacy, JsonFormWritesTheProjectAndLeavesASiblingProjectsSidecar) {
    // cut.tavik is another project in the same folder; cut.tavik.meta is its.
    const fs::path sibling_meta = scratch.path() / "cut.tavik.meta";
    test::write_text(scratch.path() / "cut.tavik", "another project");
    test::write_text(sibling_meta, R"({"version": 2, "name": "The other cut"})");

    auto saved = save(*window, std::nullopt, scratch.path() / "cut.tavikproj", "tavikproj",
                      ProjectStorageMode::LegacySingle);
    ASSERT_TRUE(saved) << saved.error().to_string();

    const std::string text = test::read_text(scratch.path() / "cut.tavikproj");
    EXPECT_NE(text.find("\n  \"project_info\""), std::string::npos) << "indented JSON";
    auto reread = json::from_text<types::ProjectState>(text);
    ASSERT_TRUE(reread) << reread.error().to_string();
    EXPECT_EQ(jq(".project_info.name", scratch.path() / "cut.tavikproj"), "cut\n");
    EXPECT_EQ(reread->sequences.size(), 1u);
    EXPECT_EQ(test::read_text(sibling_meta), R"({"version": 2, "name": "The other cut"})");
    EXPECT_EQ(test::read_text(scratch.path() / "cut.tavik"), "another project");
}

TEST_F(SaveLegacy, AFailingSidecarWriteDoesNotFailTheSave) {
    // A folder where the sidecar should go: its rename can only fail.
    const fs::path film = scratch.path() / "Film.tavik";
    fs::create_directories(scratch.path() / "Film.tavik.meta" / "blocker");

    auto saved = save(*window, std::nullopt, film, "tavik", ProjectStorageMode::LegacySingle);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(film));
    EXPECT_TRUE(fs::is_directory(scratch.path() / "Film.tavik.meta"));
    EXPECT_FALSE(live(*window).is_dirty);
}

TEST_F(SaveLegacy, PathsThatDisagreeWithTheModeAreRefusedBeforeAnythingHappens) {
    const fs::path entry = scratch.path() / "w" / ".tavik" / "project.tavik";
    const fs::path loose = scratch.path() / "loose.tavik";
    struct Case {
        fs::path path;
        ProjectStorageMode mode;
        std::string message;
    } cases[] = {
        {entry, ProjectStorageMode::LegacySingle,
         "Edit rejected: A workspace entry must not be recorded as a legacy single file: " + entry.string()},
        {loose, ProjectStorageMode::InlineWorkspace,
         "Edit rejected: Workspace state path must be the canonical .tavik/project.tavik entry: " + loose.string()},
    };
    for (const Case& c : cases) {
        auto refused = save(*window, std::nullopt, c.path, "tavik", c.mode);
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error().to_string(), c.message);
        EXPECT_FALSE(fs::exists(c.path));
    }
    EXPECT_TRUE(live(*window).is_dirty);
    EXPECT_FALSE(live(*window).project_info.file_path);
}

TEST_F(SaveLegacy, InlineWorkspaceWithoutAProjectIdIsRefusedBeforeAnyFileIsWritten) {
    const fs::path root = scratch.path() / "inline";
    const fs::path entry = root / ".tavik" / "project.tavik";
    test::write_text(root / ".tavik" / "meta.json", R"({"version": 3})");
    set_live(*window, [&](types::ProjectState& p) { p.project_info.file_path = entry.string(); },
             ProjectStorageMode::InlineWorkspace);

    auto refused = save(*window, std::nullopt, entry, "tavik", ProjectStorageMode::InlineWorkspace);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Project corrupted: inline workspace has no project_id: " + root.string());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(test::read_text(root / ".tavik" / "meta.json"), R"({"version": 3})");
}

TEST_F(SaveLegacy, InlineWorkspaceWithoutMetadataRemovesAStaleSidecar) {
    const fs::path root = scratch.path() / "inline";
    const fs::path entry = root / ".tavik" / "project.tavik";
    const std::string id = "0c0c0c0c-0000-4000-8000-000000000001";
    test::write_text(root / ".tavik" / "meta.json", R"({"version": 3, "project_id": ")" + id + R"("})");
    test::write_text(root / ".tavik" / "project.tavik.meta", R"({"version": 2, "name": "stale"})");
    // No name and no sequence: nothing for the sidecar to hold.
    set_live(*window, [&](types::ProjectState& p) {
        p.project_info.name.clear();
        p.sequences.clear();
        p.active_sequence_id.reset();
        p.project_info.file_path = entry.string();
    }, ProjectStorageMode::InlineWorkspace);

    auto saved = save(*window, std::nullopt, entry, "tavik", ProjectStorageMode::InlineWorkspace);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_FALSE(fs::exists(root / ".tavik" / "project.tavik.meta"));
    EXPECT_EQ(jq(".project_id", root / ".tavik" / "meta.json"), id + "\n");
    EXPECT_EQ(live(*window).project_info.name, "") << "an inline workspace keeps its name";
    EXPECT_EQ(mode_of(*window), ProjectStorageMode::InlineWorkspace);
}

class SaveLegacyInline : public testing::SaveCatalogFixture {
protected:
    fs::path entry() const { return root / ".tavik" / "project.tavik"; }

    void SetUp() override {
        SaveCatalogFixture::SetUp();
        test::write_text(root / ".tavik" / "meta.json", R"({"version": 3, "project_id": ")" + kId.to_string() + R"("})");
        set_live(*window, [&](types::ProjectState& p) {
            p.project_info.file_path = entry().string();
            p.sequences[0].name = "Cut 2";
            p.is_dirty = true;
        }, ProjectStorageMode::InlineWorkspace);
    }
    std::string location() {
        return sql("SELECT path FROM project_locations WHERE project_id = '" + kId.to_string() + "'");
    }
};

TEST_F(SaveLegacyInline, RecordsTheTimelineWritesTheFilesThenRegistersTheFolder) {
    // A fingerprint of an older multi-file write of the entry.
    runtime::block_on([&]() -> runtime::Task<void> {
        auto written = co_await window->project.written_files.lock();
        (*written)[entry()] = state::app::WrittenFile{42, 1, {}};
    }());

    auto saved = save(*window, catalog, entry(), "tavik", ProjectStorageMode::InlineWorkspace);
    ASSERT_TRUE(saved) << saved.error().to_string();

    EXPECT_EQ(timeline_revisions(), "0|\n1|timeline-snapshot-updated\n");
    EXPECT_EQ(location(), fs::canonical(root).string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(entry()));
    EXPECT_EQ(jq(".project_id", root / ".tavik" / "meta.json"), kId.to_string() + "\n");
    EXPECT_EQ(jq(".name", root / ".tavik" / "project.tavik.meta"), "Film\n");
    EXPECT_EQ(live(*window).project_info.name, "Film");
    EXPECT_FALSE(live(*window).is_dirty);
    auto id = runtime::block_on([&]() -> runtime::Task<std::optional<types::project_model::ProjectId>> {
        auto current = co_await window->project.project_id.read();
        co_return *current;
    }());
    EXPECT_EQ(id, kId);
    const bool fingerprint_kept = runtime::block_on([&]() -> runtime::Task<bool> {
        auto written = co_await window->project.written_files.lock();
        co_return written->contains(entry());
    }());
    EXPECT_FALSE(fingerprint_kept) << "the next multi-file save must rewrite the entry";
}

TEST_F(SaveLegacyInline, AnUnavailableCatalogueFailsBeforeAnyFileIsWritten) {
    auto refused = save(*window, state::LocalProjectCatalog::unavailable("catalogue is gone"), entry(), "tavik",
                        ProjectStorageMode::InlineWorkspace);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(root / ".tavik" / "project.tavik.meta"));
    EXPECT_EQ(timeline_revisions(), "0|\n");
    EXPECT_TRUE(live(*window).is_dirty);
}

}  // namespace
}  // namespace tavik::commands::project

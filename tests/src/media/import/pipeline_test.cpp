// The import pipeline through `import_media`, on files that need no media
// engine (text, HTML compositions, refused types): the front door's checks,
// reuse of items that already hold a file, bins adopted from project
// folders, copies of temporary and generated files, pastes, the all-or-
// nothing rule, change kinds read back with sqlite3, and events that reach
// only the importing project's window.

#include "media/import/pipeline.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/media/media_bin_index.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "utils/file_identity.hpp"

namespace tavik::commands::media::import {
namespace {

namespace fs = std::filesystem;

using testing::ImportFixture;
using testing::OutsideDir;
using testing::write_file;

class ImportPipeline : public ImportFixture {
protected:
    OutsideDir outside;
};

std::string composition(int width, int height) {
    return "<html><body><div data-composition-id=\"c\" data-width=\"" + std::to_string(width) +
           "\" data-height=\"" + std::to_string(height) + "\" data-duration=\"2\" data-fps=\"25\"></div></body></html>";
}

TEST_F(ImportPipeline, FrontDoorChecksFailBeforeAnythingIsImported) {
    ASSERT_FALSE(outside.path().empty());
    const fs::path file = outside.path() / "a.txt";
    write_file(file, "a");
    const fs::path link = scratch.root() / "film-link";
    fs::create_directory_symlink(root, link);

    struct Case {
        const char* name;
        nlohmann::json args;
        std::string expected;
    } cases[] = {
        {"folder id no uuid", {{"paths", {file.string()}}, {"folderId", "nope"}}, "invalid folder_id"},
        {"paste without root", {{"paths", {file.string()}}, {"copyOnPaste", true}},
         rejected("clipboard import requires a project")},
        {"other project", {{"paths", {file.string()}}, {"expectedProjectRoot", outside.path().string()}},
         rejected("project changed while importing media")},
        {"missing root", {{"paths", {file.string()}}, {"expectedProjectRoot", (root / "gone").string()}},
         "error:{\"code\":\"Io\""},
    };
    for (const Case& c : cases) {
        const std::string got = import_error(c.args);
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << ": " << got;
    }
    EXPECT_TRUE(live().media_items.empty());
    EXPECT_TRUE(events("media-imported").empty());

    // The open project named through a link passes the check.
    auto items = import_ok({{"paths", {file.string()}}, {"expectedProjectRoot", link.string()}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file_path, file.string());
    EXPECT_EQ(live().media_items.size(), 1u);
}

TEST_F(ImportPipeline, NoOpenProjectRefusesTemporaryMediaAndReferencesTheRest) {
    auto untitled = state::app::testing::make_main_state("Untitled");
    sessions->open("editor-3", untitled);
    app.windows.insert("editor-3");
    const fs::path temporary = scratch.root() / "clip.txt";  // in the system temporary folder
    write_file(temporary, "t");
    const fs::path kept = outside.path() / "kept.txt";
    write_file(kept, "k");

    EXPECT_EQ(ipc::testing::show(call("import_media", {{"paths", {temporary.string()}}}, "editor-3")),
              rejected("open a project before importing temporary media"));
    const ipc::Answer answer = call("import_media", {{"paths", {kept.string()}}}, "editor-3");
    ASSERT_TRUE(std::holds_alternative<ipc::AnswerJson>(answer)) << ipc::testing::show(answer);
    auto items = json::from_text<std::vector<types::MediaItem>>(std::get<ipc::AnswerJson>(answer).text);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].file_path, kept.string());
    // Only the untitled window hears of it.
    auto sent = events("media-imported");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, "editor-3");
}

TEST_F(ImportPipeline, OneFileTwiceIsOneItemListedTwiceAndAnnouncedToItsProjectOnly) {
    const fs::path file = outside.path() / "notes.txt";
    write_file(file, "hello");
    auto items = import_ok({{"paths", {file.string(), file.string()}}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, items[1].id);
    EXPECT_EQ(items[0].file_name, "notes.txt");
    EXPECT_EQ(items[0].playability, types::Playability::DirectPlay);
    const types::ProjectState project = live();
    ASSERT_EQ(project.media_items.size(), 1u);
    EXPECT_EQ(project.media_items[0].id, items[0].id);

    auto sent = events("media-imported");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, "main");
    ASSERT_TRUE(sent[0].payload.is_array());
    EXPECT_EQ(sent[0].payload.size(), 1u);
    EXPECT_EQ(committed_kinds(), "media-bin-import\n");

    // The same file again is the same item, not probed or persisted anew.
    auto again = import_ok({{"paths", {file.string()}}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, items[0].id);
    EXPECT_EQ(live().media_items.size(), 1u);
    EXPECT_EQ(committed_kinds(), "media-bin-import\n");
}

// A window that holds no catalogue handle is handed the application's own,
// and the import saves through it.
class ImportIntoAWindowWithoutTheCatalogue : public ImportPipeline {
protected:
    bool window_holds_catalog() const override { return false; }
};

TEST_F(ImportIntoAWindowWithoutTheCatalogue, TakesTheApplicationsCatalogue) {
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    const fs::path file = outside.path() / "notes.txt";
    write_file(file, "hello");
    ASSERT_EQ(import_ok({{"paths", {file.string()}}}).size(), 1u);
    const auto held = window->project.local_catalog.get();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->same_catalog(catalog));
    EXPECT_EQ(committed_kinds(), "media-bin-import\n");
}

TEST_F(ImportPipeline, EmptyListDoesNothing) {
    EXPECT_TRUE(import_ok({{"paths", nlohmann::json::array()}}).empty());
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_EQ(committed_kinds(), "");
}

TEST_F(ImportPipeline, AFailureOnTheThirdOfFivePathsAddsNothing) {
    std::vector<std::string> paths;
    for (const char* name : {"1.txt", "2.txt", "3.zip", "4.txt", "5.txt"}) {
        write_file(outside.path() / name, name);
        paths.push_back((outside.path() / name).string());
    }
    EXPECT_EQ(import_error({{"paths", paths}}), rejected("unsupported file type: " + paths[2]));
    EXPECT_TRUE(live().media_items.empty());
    EXPECT_TRUE(events("media-imported").empty());
    EXPECT_EQ(committed_kinds(), "");
}

TEST_F(ImportPipeline, FoldersOfTheProjectBecomeBinsOnce) {
    const fs::path first = root / "Footage" / "Day 1" / "clip.txt";
    const fs::path second = root / "Footage" / "Day 1" / "take2.txt";
    write_file(first, "1");
    write_file(second, "2");

    auto items = import_ok({{"paths", {first.string()}}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file_path, first.string());  // a project file is referenced, not copied
    types::ProjectState project = live();
    ASSERT_EQ(project.media_folders.size(), 2u);
    EXPECT_EQ(project.media_folders[0].name, "Footage");
    EXPECT_FALSE(project.media_folders[0].parent_id);
    EXPECT_EQ(project.media_folders[1].name, "Day 1");
    EXPECT_EQ(project.media_folders[1].parent_id, project.media_folders[0].id);
    EXPECT_EQ(items[0].folder_id, project.media_folders[1].id);
    auto changed = events("media-folders-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].label, "main");
    EXPECT_EQ(changed[0].payload.size(), 2u);

    auto more = import_ok({{"paths", {second.string()}}});
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].folder_id, project.media_folders[1].id);
    EXPECT_EQ(live().media_folders.size(), 2u);
    EXPECT_EQ(events("media-folders-changed").size(), 1u);
    EXPECT_EQ(committed_kinds(), "media-bin-adopt-directory\nmedia-bin-import\nmedia-bin-import\n");
}

TEST_F(ImportPipeline, SidecarFilesAreRefusedAndGeneratedMediaCopiedUnderTheirTitle) {
    const fs::path sidecar = root / ".tavik" / "notes.txt";
    write_file(sidecar, "s");
    EXPECT_EQ(import_error({{"paths", {sidecar.string()}}}),
              rejected("cannot import files from project's .tavik/ directory: " + sidecar.string()));

    const fs::path generated = root / ".tavik" / "ai-studio" / "media" / "gen-123.TXT";
    write_file(generated, "g");
    runtime::block_on([](state::app::AppState& s, fs::path file) -> runtime::Task<void> {
        auto names = co_await s.project.generated_names.write();
        names->insert_or_assign(fs::canonical(file), "Sunset: Walk");
    }(*window, generated));
    auto items = import_ok({{"paths", {generated.string()}}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(fs::path(items[0].file_path).parent_path(), root);
    EXPECT_EQ(fs::path(items[0].file_path).filename(), "Sunset Walk.TXT");
    EXPECT_TRUE(fs::exists(items[0].file_path));
}

TEST_F(ImportPipeline, TemporaryFilesAreCopiedOnceAndIdenticalCopiesReused) {
    const fs::path temporary = scratch.root() / "download" / "shot.txt";
    write_file(temporary, "same bytes");
    auto items = import_ok({{"paths", {temporary.string()}}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(fs::path(items[0].file_path), root / "shot.txt");

    // A second temporary file with the same bytes finds the project copy.
    const fs::path twin = scratch.root() / "elsewhere" / "other-name.txt";
    write_file(twin, "same bytes");
    auto reused = import_ok({{"paths", {twin.string()}}});
    ASSERT_EQ(reused.size(), 1u);
    EXPECT_EQ(reused[0].id, items[0].id);
    EXPECT_EQ(live().media_items.size(), 1u);
    EXPECT_FALSE(fs::exists(root / "other-name.txt"));
}

TEST_F(ImportPipeline, PastesCopyEveryFileAndRefuseReferencesToTemporaryOnes) {
    const fs::path file = outside.path() / "paste.txt";
    write_file(file, "p");
    const nlohmann::json args = {{"paths", {file.string()}}, {"expectedProjectRoot", root.string()}, {"copyOnPaste", true}};
    auto first = import_ok(args);
    auto second = import_ok(args);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(fs::path(first[0].file_path), root / "paste.txt");
    EXPECT_EQ(fs::path(second[0].file_path), root / "paste (2).txt");

    const fs::path temporary = scratch.root() / "t.txt";
    write_file(temporary, "t");
    EXPECT_EQ(import_error({{"paths", {temporary.string()}}, {"expectedProjectRoot", root.string()}, {"copyOnPaste", false}}),
              rejected("temporary or generated media must be copied into the project"));

    // A pasted file that cannot be imported leaves no copy behind.
    const fs::path refused = outside.path() / "bundle.zip";
    write_file(refused, "z");
    const std::string got =
        import_error({{"paths", {refused.string()}}, {"expectedProjectRoot", root.string()}, {"copyOnPaste", true}});
    EXPECT_NE(got.find("unsupported file type"), std::string::npos) << got;
    EXPECT_FALSE(fs::exists(root / "bundle.zip"));
}

TEST_F(ImportPipeline, AReferencedFileImportedIntoAnotherBinIsCopiedThere) {
    const fs::path file = outside.path() / "ref.txt";
    write_file(file, "r");
    auto first = import_ok({{"paths", {file.string()}}});
    ASSERT_EQ(first.size(), 1u);
    types::MediaFolder bin{utils::Uuid::v4(), "Selects", std::nullopt};
    runtime::block_on([](state::app::AppState& s, types::MediaFolder folder) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->media_folders.push_back(folder);
    }(*window, bin));
    auto moved = import_ok({{"paths", {file.string()}}, {"folderId", bin.id.to_string()}});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fs::path(moved[0].file_path), root / "Selects" / "ref.txt");
    EXPECT_EQ(moved[0].folder_id, bin.id);
    EXPECT_NE(moved[0].id, first[0].id);

    // A bin that is gone imports into no bin instead of failing.
    const fs::path loose = outside.path() / "loose.txt";
    write_file(loose, "l");
    auto unbinned = import_ok({{"paths", {loose.string()}}, {"folderId", utils::Uuid::v4().to_string()}});
    ASSERT_EQ(unbinned.size(), 1u);
    EXPECT_FALSE(unbinned[0].folder_id);
}

TEST_F(ImportPipeline, ReusedItemsComeBackOnlineAndChangedCompositionsAreRefreshed) {
    const fs::path page = outside.path() / "title.html";
    write_file(page, composition(640, 360));
    auto items = import_ok({{"paths", {page.string()}}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].media_info.codec_video, "html-composition");
    EXPECT_EQ(items[0].media_info.width, 640u);

    // Unchanged, online and in the bin: nothing is written back.
    const std::size_t sent_before = app.emitted().size();
    ASSERT_EQ(import_ok({{"paths", {page.string()}}}).size(), 1u);
    EXPECT_EQ(app.emitted().size(), sent_before);
    EXPECT_EQ(committed_kinds(), "media-bin-import\n");

    // Marked offline: the reimport brings it back through the write-back.
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->media_items[0].is_offline = true;
        project->media_items[0].thumbnail_path = "/cache/old.png";
    }(*window));
    const std::uint64_t version_before = window->cache.generation();
    auto online = import_ok({{"paths", {page.string()}}});
    ASSERT_EQ(online.size(), 1u);
    EXPECT_FALSE(online[0].is_offline);
    EXPECT_FALSE(live().media_items[0].is_offline);
    EXPECT_EQ(live().media_items[0].thumbnail_path, "/cache/old.png");
    // Being offline is no part of the catalogue's form: nothing to commit.
    EXPECT_EQ(committed_kinds(), "media-bin-import\n");

    // The page changed size: new media info and playability, no thumbnail.
    write_file(page, composition(1280, 720));
    auto refreshed = import_ok({{"paths", {page.string()}}});
    ASSERT_EQ(refreshed.size(), 1u);
    const types::MediaItem stored = live().media_items[0];
    EXPECT_EQ(stored.media_info.width, 1280u);
    EXPECT_FALSE(stored.thumbnail_path);
    EXPECT_GT(window->cache.generation(), version_before);
    auto sent = events("media-imported");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().label, "main");
    EXPECT_EQ(sent.back().payload.at(0).at("media_info").at("width"), 1280);
    EXPECT_EQ(committed_kinds(), "media-bin-import\nmedia-bin-refresh\n");
}

TEST_F(ImportPipeline, TheBinIndexLendsItsRememberedIdAndClipName) {
    const fs::path file = root / "interview.txt";
    write_file(file, "i");
    const utils::Uuid remembered = utils::Uuid::v4();
    ASSERT_TRUE(project::media_bin_index::persist_seeds(root, {{file.string(), std::string("Interview"), remembered}}));
    auto items = import_ok({{"paths", {file.string()}}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, remembered);
    EXPECT_EQ(items[0].clip_name, "Interview");
}

TEST(ImportHeldRow, FindsTheHolderOfAFileByItsCurrentKey) {
    OutsideDir outside;
    const fs::path project = outside.path() / "p";
    write_file(project / ".tavik" / "x", "");
    const fs::path copy = project / "copy.txt";
    const fs::path sidecar = project / ".tavik" / "cached.txt";
    const fs::path elsewhere = outside.path() / "elsewhere.txt";
    write_file(copy, "c");
    write_file(sidecar, "s");
    write_file(elsewhere, "e");
    auto item_at = [](const fs::path& path) {
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = path.string();
        return item;
    };
    const std::vector<types::MediaItem> items{item_at(copy), item_at(sidecar), item_at(elsewhere)};
    FileKeyIndex index = index_by_file_key(items);
    auto key = [](const fs::path& p) { return std::optional<std::string>(*utils::file_identity::file_key(p)); };

    EXPECT_FALSE(held_row(index, std::nullopt, project, false));
    EXPECT_EQ(held_row(index, key(elsewhere), std::nullopt, true)->id, items[2].id);
    EXPECT_EQ(held_row(index, key(elsewhere), project, false)->id, items[2].id);
    EXPECT_FALSE(held_row(index, key(elsewhere), project, true));  // a copy is only matched to project copies
    EXPECT_FALSE(held_row(index, key(sidecar), project, false));
    EXPECT_EQ(held_row(index, key(copy), project, true)->id, items[0].id);

    // The copy was rewritten since the index was built: found by a fresh key.
    write_file(copy, "rewritten");
    EXPECT_EQ(held_row(index, key(copy), project, true)->id, items[0].id);
    EXPECT_FALSE(held_row(index, key(copy), project, false));
}

TEST(ImportPlacement, BinForEachVariant) {
    const utils::Uuid a = utils::Uuid::v4();
    EXPECT_FALSE(Placement{Placement::Root{}}.bin_for("/x"));
    EXPECT_EQ(Placement{Placement::Bin{a}}.bin_for("/x"), a);
    EXPECT_EQ(Placement{Placement::PasteCopy{a}}.bin_for("/x"), a);
    EXPECT_FALSE(Placement{Placement::PasteReference{}}.bin_for("/x"));
    const Placement per_path{Placement::PerPath{{{"/x", a}}}};
    EXPECT_EQ(per_path.bin_for("/x"), a);
    EXPECT_FALSE(per_path.bin_for("/x/"));
}

}  // namespace
}  // namespace tavik::commands::media::import

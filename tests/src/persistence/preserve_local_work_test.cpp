// Keeping this catalogue's work when another catalogue saved the folder
// later: two catalogues in two data folders, the same project folder written
// by both, the copy beside the folder (its files, media, identity, stamp and
// catalogue rows), the second open finding the first copy, the comparison
// that makes no copy, and the event to the window.

#include "persistence/preserve_local_work.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/canvas_materialization.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/open/new_open_load.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/project_id.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "menu/state.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace wm = workspace_materialization;
using local_work::PreservedWork;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

const ProjectId kProjectId = *ProjectId::parse("a1a1a1a1-0000-4000-8000-00000000000a");

types::MediaItem media(const fs::path& path, const char* id) {
    types::MediaItem item;
    item.id = *utils::Uuid::parse(id);
    item.file_path = path.string();
    item.file_name = path.filename().string();
    return item;
}

// One catalogue in a data folder of its own, as two user profiles (two
// XDG_DATA_HOME folders) would have.
struct CatalogProfile {
    state::LocalProjectCatalog catalog;
    std::shared_ptr<repo::SqliteProjectRepository> repository;
    fs::path database;

    explicit CatalogProfile(const fs::path& xdg_data_home)
        : catalog(state::LocalProjectCatalog::initialize(xdg_data_home / "tavik")),
          database(xdg_data_home / "tavik" / "projects.sqlite3") {
        auto r = catalog.repository();
        if (r) repository = *r;
    }

    std::string sql(const std::string& statement) const {
        return test::sqlite_cli(database, statement).value_or("<sqlite3 failed>");
    }
};

class PreserveLocalWork : public ::testing::Test {
protected:
    test::ScratchDir scratch{"preserve"};
    fs::path parent = scratch.path() / "work";
    fs::path root = parent / "Film";
    std::unique_ptr<CatalogProfile> here;   // the catalogue that opens the folder
    std::unique_ptr<CatalogProfile> there;  // the one that saved it later
    types::ProjectState v1;          // what this catalogue holds

    void SetUp() override {
        menu::reset_menu_state();
        here = std::make_unique<CatalogProfile>(scratch.path() / "xdg-a");
        there = std::make_unique<CatalogProfile>(scratch.path() / "xdg-b");
        ASSERT_TRUE(here->repository && there->repository);
        test::write_text(root / "media/a.mov", "inside");
        test::write_text(root / ".tavik/ai-studio/media/gen.png", "generated");
        test::write_text(scratch.path() / "outside.mov", "outside");

        v1.project_info.name = "Film";
        v1.project_info.file_path = (root / ".tavik/project.tavik").string();
        v1.sequences.push_back(make_seed_sequence(v1.project_settings));
        v1.active_sequence_id = v1.sequences[0].id;
        v1.media_items = {
            media(root / "media/a.mov", "00000000-0000-4000-8000-000000000001"),
            media(scratch.path() / "outside.mov", "00000000-0000-4000-8000-000000000002"),
            media(root / ".tavik/ai-studio/media/gen.png", "00000000-0000-4000-8000-000000000003"),
            media(root / "media/gone.mov", "00000000-0000-4000-8000-000000000004"),
        };
        v1.media_items[0].thumbnail_path = "/cache/thumb.jpg";
        v1.media_items[0].proxy_path = "/cache/proxy.mp4";
        v1.media_items[0].clip_name = "Hero shot";

        // Both catalogues know the project; this one saved v1 first.
        for (CatalogProfile* p : {here.get(), there.get()}) {
            auto adoption =
                runtime::block_on(build_workspace_adoption_with_canvas(std::nullopt, kProjectId.uuid(), root, v1));
            ASSERT_TRUE(adoption) << adoption.error().to_string();
            adoption->ownership = repo::CatalogProjectOwnership::personal();
            ASSERT_TRUE(p->repository->adopt_workspace(*adoption));
        }
    }

    // The folder's version: the other catalogue renamed the sequence.
    types::ProjectState folder_version() const {
        types::ProjectState v2 = v1;
        v2.sequences[0].name = "Edited on the other computer";
        return v2;
    }

    std::vector<fs::path> siblings() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(parent)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    Result<std::optional<PreservedWork>> preserve(const types::ProjectState& folder) {
        return runtime::block_on(preserve_catalog_version(here->repository, root, kProjectId, v1, folder));
    }
};

TEST_F(PreserveLocalWork, SavedByAnotherCatalogKeepsThisCatalogsVersionAsACopy) {
    // The other catalogue saves the folder later and stamps it as its own.
    const types::ProjectState v2 = folder_version();
    auto rendered = render_workspace(v2, root);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    for (const FileWrite& f : rendered->files) test::write_text(f.path, f.contents);
    ASSERT_TRUE(runtime::block_on(persist_reloaded_timeline_authority(there->catalog, v2, "timeline-snapshot-updated",
                                                                      kProjectId)));
    ASSERT_TRUE(runtime::block_on(wm::claim_adopted_folder(v2, root, *there->repository, kProjectId)));

    // This catalogue sees a folder written elsewhere.
    const auto stamp = runtime::block_on(wm::read_stamp(root / ".tavik"));
    ASSERT_TRUE(stamp);
    auto view = wm::catalog_timeline(*here->repository, kProjectId, &*stamp);
    ASSERT_TRUE(view && *view);
    EXPECT_EQ(wm::classify_folder_writer(stamp, kProjectId, *view), wm::FolderWriter::AnotherCatalog);
    auto theirs = wm::catalog_timeline(*there->repository, kProjectId, &*stamp);
    EXPECT_EQ(wm::classify_folder_writer(stamp, kProjectId, *theirs), wm::FolderWriter::ThisCatalog);

    // The first preservation copies; the second finds that copy.
    auto kept = preserve(v2);
    ASSERT_TRUE(kept) << kept.error().to_string();
    ASSERT_TRUE(*kept);
    const PreservedWork work = **kept;
    const auto after_first = siblings();
    ASSERT_EQ(after_first.size(), 2u);
    const fs::path copy = after_first[0] == root ? after_first[1] : after_first[0];
    const std::string folder_name = copy.filename().string();
    EXPECT_TRUE(folder_name.starts_with("Film (")) << folder_name;
    EXPECT_EQ(work.name, "This computer · " + folder_name);
    EXPECT_EQ(work.project_id.uuid().version(), 4);

    auto again = preserve(v2);
    ASSERT_TRUE(again && *again) << (again ? "" : again.error().to_string());
    EXPECT_EQ(**again, work);
    EXPECT_EQ(siblings(), after_first);

    // The copy's bins keep the media ids and the names the user gave them.
    ASSERT_TRUE(fs::is_regular_file(media_bin_index::index_path(copy)));
    auto hero = media_bin_index::lookup(copy, copy / "media/a.mov");
    ASSERT_TRUE(hero && *hero) << (hero ? "no entry" : hero.error().to_string());
    EXPECT_EQ((*hero)->media_id.to_string(), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ((*hero)->clip_name, "Hero shot");
    auto reopened = runtime::block_on(hydrate_registered_project(here->repository, work.project_id, copy));
    ASSERT_TRUE(reopened && *reopened) << (reopened ? "not registered" : reopened.error().to_string());
    const auto& reopened_media = (*reopened)->project.media_items;
    const auto hero_item = std::find_if(reopened_media.begin(), reopened_media.end(), [](const auto& m) {
        return m.id.to_string() == "00000000-0000-4000-8000-000000000001";
    });
    ASSERT_NE(hero_item, reopened_media.end());
    EXPECT_EQ(hero_item->file_path, (copy / "media/a.mov").string());

    // The copy is a project of its own: identity, files, media and stamp.
    EXPECT_EQ(read_project_id_blocking(copy), work.project_id.to_string());
    EXPECT_TRUE(fs::is_regular_file(copy / ".tavik/project.tavik"));
    EXPECT_EQ(test::read_text(copy / "media/a.mov"), "inside");
    EXPECT_EQ(test::read_text(copy / ".tavik/ai-studio/media/gen.png"), "generated");
    EXPECT_FALSE(fs::exists(copy / "media/gone.mov"));
    const auto copy_stamp = runtime::block_on(wm::read_stamp(copy / ".tavik"));
    ASSERT_TRUE(copy_stamp);
    EXPECT_EQ(copy_stamp->project_id, work.project_id);
    EXPECT_EQ(copy_stamp->files.at("project.tavik"),
              wm::content_hash(test::read_text(copy / ".tavik/project.tavik")));
    auto copy_view = wm::catalog_timeline(*here->repository, work.project_id, &*copy_stamp);
    EXPECT_EQ(wm::classify_folder_writer(copy_stamp, work.project_id, *copy_view), wm::FolderWriter::ThisCatalog);

    // Catalogue rows: the copy registered as a personal project at its
    // folder, in this catalogue only; its timeline is this catalogue's v1.
    const std::string id = work.project_id.to_string();
    EXPECT_EQ(here->sql("SELECT display_name, ownership_kind FROM projects WHERE id = '" + id + "'"),
              work.name + "|personal\n");
    EXPECT_EQ(here->sql("SELECT path FROM project_locations WHERE project_id = '" + id + "'"), copy.string() + "\n");
    EXPECT_EQ(there->sql("SELECT count(*) FROM projects WHERE id = '" + id + "'"), "0\n");
    EXPECT_EQ(here->sql("SELECT count(*) FROM projects"), "2\n");
    auto copied_timeline = repo::load_project_document_by_key(*here->repository, work.project_id,
                                                              DocumentKind::Timeline, "");
    ASSERT_TRUE(copied_timeline && *copied_timeline);
    EXPECT_EQ((*copied_timeline)->state["sequences"][0]["name"], v1.sequences[0].name);

    // The media as the copy holds them.
    auto hydrated_assets = here->repository->load_project_assets(work.project_id);
    ASSERT_TRUE(hydrated_assets);
    ASSERT_EQ(hydrated_assets->size(), 4u);
    std::map<std::string, std::string> locators;
    for (const auto& a : *hydrated_assets) locators[a.asset_id.to_string()] = a.locations.at(0).locator;
    EXPECT_EQ(locators.at("00000000-0000-4000-8000-000000000001"), (copy / "media/a.mov").string());
    EXPECT_EQ(locators.at("00000000-0000-4000-8000-000000000002"), (scratch.path() / "outside.mov").string());
    EXPECT_EQ(locators.at("00000000-0000-4000-8000-000000000004"), (copy / "media/gone.mov").string());
    EXPECT_EQ(here->sql("SELECT availability FROM asset_locations WHERE asset_id = "
                        "'00000000-0000-4000-8000-000000000004' AND project_id = '" + id + "'"),
              "missing\n");

    // The folder's version then becomes this catalogue's authority.
    ASSERT_TRUE(runtime::block_on(
        persist_reloaded_timeline_authority(here->catalog, v2, "workspace-saved-by-another-catalog", kProjectId)));
    const std::string timeline_of_film =
        "(SELECT id FROM documents WHERE project_id = '" + kProjectId.to_string() + "' AND kind = 'timeline')";
    EXPECT_EQ(here->sql("SELECT json_extract(payload_json, '$.kind') "
                        "FROM operations WHERE document_id = " + timeline_of_film + " ORDER BY committed_at"),
              "workspace-saved-by-another-catalog\n");
    // Recording the same state again commits nothing.
    ASSERT_TRUE(runtime::block_on(
        persist_reloaded_timeline_authority(here->catalog, v2, "workspace-saved-by-another-catalog", kProjectId)));
    EXPECT_EQ(here->sql("SELECT count(*) FROM revisions WHERE document_id = " + timeline_of_film), "2\n");
}

TEST_F(PreserveLocalWork, TheSameWorkMakesNoCopy) {
    types::ProjectState folder = v1;
    folder.project_info.name = "Renamed folder";
    folder.project_info.file_path = "/elsewhere/.tavik/project.tavik";
    folder.media_items[0].thumbnail_path.reset();
    folder.media_items[0].proxy_path = "/other/proxy.mp4";
    folder.media_items[3].is_offline = true;
    std::reverse(folder.media_items.begin(), folder.media_items.end());
    EXPECT_TRUE(local_work::same_work(v1, folder));
    auto kept = preserve(folder);
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_FALSE(*kept);
    EXPECT_EQ(siblings(), std::vector<fs::path>{root});

    // Anything that is work counts.
    auto differs = [&](auto change) {
        types::ProjectState other = v1;
        change(other);
        return !local_work::same_work(v1, other);
    };
    EXPECT_TRUE(differs([](auto& p) { p.media_items[1].file_path = "/moved.mov"; }));
    EXPECT_TRUE(differs([](auto& p) { p.project_settings.default_fps = 25; }));
    EXPECT_TRUE(differs([](auto& p) { p.active_sequence_id.reset(); }));
    EXPECT_TRUE(differs([](auto& p) { p.media_folders.push_back({utils::Uuid::v4(), "Bin", std::nullopt}); }));
    EXPECT_TRUE(differs([](auto& p) { p.media_items.pop_back(); }));
}

TEST_F(PreserveLocalWork, CatalogSettingsApplyBeforeTheComparison) {
    // The catalogue's settings document says 25 fps; the folder agrees, so
    // nothing is kept although the rebuilt timeline still says 29.97.
    types::ProjectState with_settings = v1;
    with_settings.project_settings.default_fps = 25;
    ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(here->repository, with_settings, kProjectId,
                                                                         "project-sync.flush"));
    auto kept = preserve(with_settings);
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_FALSE(*kept);
}

TEST_F(PreserveLocalWork, CopyRefusalsAndNames) {
    // A media path that climbs out of the project is refused before anything
    // is written into the copy.
    types::ProjectState sneaky = v1;
    sneaky.media_items.push_back(media(root / "../outside-escape.mov", "00000000-0000-4000-8000-000000000009"));
    const fs::path unsafe[] = {root / "../outside-escape.mov", root / ".tavik/project.tavik",
                               root / ".tavik/cache/x.png", root / "media/../media/a.mov"};
    int n = 0;
    for (const fs::path& path : unsafe) {
        SCOPED_TRACE(path.string());
        types::ProjectState one = v1;
        one.media_items.push_back(media(path, "00000000-0000-4000-8000-000000000009"));
        const auto id = *ProjectId::parse(fmt::format("b0000000-0000-4000-8000-00000000000{}", ++n));
        auto r = runtime::block_on(local_work::create_copy(one, *here->repository, root, id));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Edit rejected: Project media has an unsafe relative path");
    }
    EXPECT_EQ(here->sql("SELECT count(*) FROM projects"), "1\n");

    auto top = runtime::block_on(local_work::create_copy(v1, *here->repository, "/", kProjectId));
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().to_string(), "IO error: Project folder has no parent");

    // Each copy gets a folder of its own (a refused copy keeps its claim); a Korean
    // page names the copy in Korean.
    menu::write_menu_state("ko", true);
    const auto a = runtime::block_on(
        local_work::create_copy(v1, *here->repository, root, *ProjectId::parse("c0000000-0000-4000-8000-000000000001")));
    const auto b = runtime::block_on(
        local_work::create_copy(v1, *here->repository, root, *ProjectId::parse("c0000000-0000-4000-8000-000000000002")));
    ASSERT_TRUE(a && b) << (a ? b.error().to_string() : a.error().to_string());
    EXPECT_NE(a->name, b->name);
    EXPECT_TRUE(b->name.starts_with("이 컴퓨터의 작업 · Film (")) << b->name;
    EXPECT_TRUE(a->name.starts_with("이 컴퓨터의 작업 · Film (")) << a->name;
    // Within one minute the second copy takes the same name with " 1".
    const std::string folder_a = a->name.substr(std::string("이 컴퓨터의 작업 · ").size());
    if (b->name.find(folder_a) != std::string::npos) { EXPECT_EQ(b->name, a->name + " 1"); }
    menu::reset_menu_state();

    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(local_work::copy_folder_name("/w/Film", now).starts_with("Film ("));
    EXPECT_EQ(local_work::copy_folder_name("/w/Film", now).size(), std::string("Film (2025-03-07 14.05)").size());
    EXPECT_EQ(local_work::copy_display_name("en", "F (x)"), "This computer · F (x)");
}

TEST_F(PreserveLocalWork, ExistingCopyAndItsIdentity) {
    const auto doc = *types::project_model::DocumentId::parse("d0000000-0000-4000-8000-000000000001");
    const auto first = local_work::preservation_id(doc, v1);
    ASSERT_TRUE(first);
    EXPECT_EQ(local_work::preservation_id(doc, v1).value(), *first);
    EXPECT_NE(local_work::preservation_id(doc, folder_version()).value(), *first);
    EXPECT_NE(local_work::preservation_id(*types::project_model::DocumentId::parse(
                                              "d0000000-0000-4000-8000-000000000002"),
                                          v1)
                  .value(),
              *first);
    const std::string text = first->to_string();
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);

    EXPECT_FALSE(local_work::existing_copy(*here->repository, *first).value());
    auto found = local_work::existing_copy(*here->repository, kProjectId);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->name, "Film");
    fs::rename(root, parent / "Gone");
    auto gone = local_work::existing_copy(*here->repository, kProjectId);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "IO error: The preserved project's folder is unavailable");
}

TEST_F(PreserveLocalWork, ACopyWhoseFolderWasDeletedIsMadeAgain) {
    const types::ProjectState v2 = folder_version();
    auto first = preserve(v2);
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().to_string());
    const std::string id = (*first)->project_id.to_string();
    const fs::path first_copy = here->sql("SELECT path FROM project_locations WHERE project_id = '" + id + "'");
    fs::remove_all(fs::path(first_copy.string().substr(0, first_copy.string().size() - 1)));

    auto lookup = local_work::existing_copy(*here->repository, (*first)->project_id);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().to_string(), "IO error: The preserved project's folder is unavailable");

    // The open is not locked out: the work is copied again under the same
    // id and the stale registration is replaced.
    auto second = preserve(v2);
    ASSERT_TRUE(second && *second) << (second ? "" : second.error().to_string());
    EXPECT_EQ((*second)->project_id, (*first)->project_id);
    EXPECT_EQ(here->sql("SELECT count(*) FROM projects WHERE id = '" + id + "'"), "1\n");
    const std::string location = here->sql("SELECT path FROM project_locations WHERE project_id = '" + id + "'");
    ASSERT_FALSE(location.empty());
    const fs::path second_copy = location.substr(0, location.size() - 1);
    EXPECT_TRUE(fs::is_regular_file(second_copy / ".tavik/project.tavik"));
    EXPECT_EQ(test::read_text(second_copy / "media/a.mov"), "inside");
    auto found = local_work::existing_copy(*here->repository, (*first)->project_id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, **second);
}

TEST_F(PreserveLocalWork, ACopyWhoseFolderCannotBeCheckedKeepsItsRegistration) {
    const types::ProjectState v2 = folder_version();
    auto first = preserve(v2);
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().to_string());
    const std::string id = (*first)->project_id.to_string();
    const std::string stored = here->sql("SELECT path FROM project_locations WHERE project_id = '" + id + "'");
    const fs::path copy = stored.substr(0, stored.size() - 1);
    // The folder's check fails (a link that loops) rather than finding it
    // absent: the copy may well still exist, so nothing is forgotten.
    const fs::path aside = copy.parent_path() / "aside";
    fs::rename(copy, aside);
    fs::create_symlink(copy.filename(), copy);

    auto lookup = local_work::existing_copy(*here->repository, (*first)->project_id);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().to_string(), "IO error: The preserved project's folder is unavailable");
    auto again = preserve(v2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "IO error: The preserved project's folder is unavailable");
    EXPECT_EQ(here->sql("SELECT path FROM project_locations WHERE project_id = '" + id + "'"), stored);

    fs::remove(copy);
    fs::rename(aside, copy);
    auto found = local_work::existing_copy(*here->repository, (*first)->project_id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, **first);
}

TEST_F(PreserveLocalWork, TheEventGoesToTheWindowsShowingTheProject) {
    auto& shell = test::FakeShell::make({"main", "editor-2", "editor-3"});
    auto main_state = state::app::AppState::create({}, 10);
    auto other_state = main_state->sibling({}, 10);
    auto sessions = std::make_shared<state::ProjectSessions>(main_state);
    sessions->open("editor-2", other_state);
    sessions->open("editor-3", other_state);
    state::manage_project_sessions(shell.managed(), sessions);
    const PreservedWork work{kProjectId, "This computer · Film (x)"};
    local_work::emit_preserved_work(shell, *other_state, work);
    // Each window showing that project once; the other project's window not.
    auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    EXPECT_EQ(events[0].label, "editor-2");
    EXPECT_EQ(events[1].label, "editor-3");
    for (const auto& e : events) {
        EXPECT_EQ(e.event, "workspace://local-work-preserved");
        EXPECT_EQ(e.payload, (nlohmann::json{{"project_id", kProjectId.to_string()}, {"name", work.name}}));
    }
}

TEST_F(PreserveLocalWork, TheOpenStepRebuildsThisCatalogsVersion) {
    auto rendered = render_workspace(v1, root);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    for (const FileWrite& f : rendered->files) test::write_text(f.path, f.contents);

    // The catalogue's own version against itself: nothing to keep.
    auto rebuilt = runtime::block_on(hydrate_registered_project(here->repository, kProjectId, root));
    ASSERT_TRUE(rebuilt && *rebuilt);
    const types::ProjectState ours = (*rebuilt)->project;
    auto same = runtime::block_on(preserve_local_work(here->repository, root, kProjectId, ours));
    ASSERT_TRUE(same) << same.error().to_string();
    EXPECT_FALSE(*same);
    // A project the catalogue does not hold: nothing to keep either.
    auto unknown = runtime::block_on(
        preserve_local_work(here->repository, root, *ProjectId::parse("e0000000-0000-4000-8000-000000000001"), v1));
    ASSERT_TRUE(unknown) << unknown.error().to_string();
    EXPECT_FALSE(*unknown);

    types::ProjectState theirs = ours;
    theirs.sequences[0].name = "Edited on the other computer";
    auto kept = runtime::block_on(preserve_local_work(here->repository, root, kProjectId, theirs));
    ASSERT_TRUE(kept) << kept.error().to_string();
    ASSERT_TRUE(*kept);
    EXPECT_EQ(siblings().size(), 2u);
    auto again = runtime::block_on(preserve_local_work(here->repository, root, kProjectId, theirs));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, **kept);
    EXPECT_EQ(siblings().size(), 2u);
}

TEST_F(PreserveLocalWork, PendingCanvasIsHealedOrRefused) {
    namespace cm = canvas_materialization;
    const fs::path marker = root / std::string(cm::kMarkerFileName);
    OpenedProject hydrated;
    hydrated.project = v1;
    hydrated.workspace_root = root;

    // No marker: nothing is read, nothing refused.
    EXPECT_TRUE(runtime::block_on(heal_or_refuse_pending_canvas_for_open(root, nullptr, std::nullopt, nullptr)));

    const std::string graph = R"({"version":4,"activeTabId":"t","tabs":[]})";
    ASSERT_TRUE(runtime::block_on(cm::mark_canvas_materialization_pending(root, kProjectId, "r1", graph)));
    ASSERT_TRUE(fs::exists(marker));
    const std::string refusal = "Project corrupted: Canvas portable materialization is pending for project " +
                                kProjectId.to_string() +
                                ", but this app-data profile has no accepted SQLite revision to heal " + root.string();
    // Loaded from the folder (no hydrated project) or without an identity.
    const OpenedProject* const cases[] = {nullptr, &hydrated};
    for (const OpenedProject* h : cases) {
        const auto identity = h ? std::nullopt : std::optional<ProjectId>(kProjectId);
        auto refused = runtime::block_on(heal_or_refuse_pending_canvas_for_open(root, h, identity, here->repository));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), refusal);
    }
    // Hydrated, but this catalogue holds no accepted canvas.
    auto nothing =
        runtime::block_on(heal_or_refuse_pending_canvas_for_open(root, &hydrated, kProjectId, here->repository));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().to_string(), refusal);
    EXPECT_TRUE(fs::exists(marker));

    // With the accepted canvas in the catalogue the folder is healed.
    const auto canvas = nlohmann::json::parse(graph);
    ASSERT_TRUE(repo::create_keyed_document(*here->repository, kProjectId, types::project_model::DocumentId::random(),
                                            DocumentKind::Canvas, "", 4, canvas,
                                            repo::state_content_hash(canvas).value()));
    auto healed =
        runtime::block_on(heal_or_refuse_pending_canvas_for_open(root, &hydrated, kProjectId, here->repository));
    ASSERT_TRUE(healed) << healed.error().to_string();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(nlohmann::json::parse(test::read_text(root / ".tavik/ai-studio/space-graph.json")), canvas);
}

}  // namespace
}  // namespace tavik::commands::project

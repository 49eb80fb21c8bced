// The canvas pending marker: its file form, the refusals of a folder whose
// portable canvas lags the catalogue, and healing from the catalogue's
// canvas document.

#include "persistence/canvas_materialization.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_repository.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::project::canvas_materialization {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

const ProjectId kProject = *ProjectId::parse("5a0c2b9e-8d7f-4c61-9e3a-2b1d4f6a8c0e");
const ProjectId kOther = *ProjectId::parse("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9");

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
std::string outcome(const Result<T>& r) {
    return r ? "ok" : r.error().to_string();
}

std::string unhealed(const ProjectId& id, const fs::path& root) {
    return "Project corrupted: Canvas portable materialization is pending for project " + id.to_string() +
           ", but this app-data profile has no accepted SQLite revision to heal " + root.string();
}

class CanvasMarker : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path(); }
    void mark(const ProjectId& id = kProject) {
        ASSERT_TRUE(runtime::block_on(mark_canvas_materialization_pending(root(), id, "rev-1", "{\"nodes\":[]}")));
    }
    test::ScratchDir dir_{"canvas-marker"};
};

TEST_F(CanvasMarker, TheMarkerIsWrittenPrettyAndReadBack) {
    mark();
    EXPECT_EQ(read_all(marker_path(root())),
              "{\n  \"schema\": 1,\n  \"project_id\": \"" + kProject.to_string() +
                  "\",\n  \"revision_id\": \"rev-1\",\n  \"content_hash\": \"" + utils::blake3_hex("{\"nodes\":[]}") +
                  "\"\n}");
    auto marker = runtime::block_on(read_marker(root()));
    ASSERT_TRUE(marker && *marker);
    EXPECT_EQ((*marker)->project_id, kProject.to_string());
    EXPECT_TRUE(runtime::block_on(clear_canvas_materialization_pending(root())));
    EXPECT_FALSE(fs::exists(marker_path(root())));
    // Clearing twice, and reading nothing, both pass.
    EXPECT_TRUE(runtime::block_on(clear_canvas_materialization_pending(root())));
    auto none = runtime::block_on(read_marker(root()));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(CanvasMarker, BadMarkersAreRefusedAndKept) {
    struct Case {
        std::string text;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"{\"schema\": 2, \"project_id\": \"p\", \"revision_id\": \"r\", \"content_hash\": \"h\"}",
         "Project corrupted: Canvas pending marker schema 2 is unsupported"},
        {"{\"schema\": 1, \"project_id\": \"p\", \"revision_id\": \"r\"}",
         "Project corrupted: Canvas pending marker is invalid: missing field `content_hash`"},
        {"{\"schema\": 1, \"project_id\": \"p\", \"revision_id\": \"r\", \"content_hash\": \"h\"} x",
         "Project corrupted: Canvas pending marker is invalid: "},
        {"not json", "Project corrupted: Canvas pending marker is invalid: "},
    };
    for (const Case& c : cases) {
        write_all(marker_path(root()), c.text);
        const std::string open = outcome(runtime::block_on(refuse_unhealed_canvas_open(root())));
        EXPECT_TRUE(open.starts_with(c.expected_prefix)) << open;
        EXPECT_EQ(read_all(marker_path(root())), c.text);
    }
}

TEST_F(CanvasMarker, AnotherProjectsMarkerNamesTheMarkersId) {
    const CanvasMaterializationMarker marker{1, kOther.to_string(), "r", "h"};
    EXPECT_EQ(outcome(validate_marker_project(marker, kProject)),
              "Project identity mismatch: expected " + kOther.to_string() + ", found " + kProject.to_string());
    EXPECT_EQ(outcome(validate_marker_project(marker, kOther)), "ok");
    EXPECT_EQ(pending_materialization_failure(root(), TavikError::io("disk gone")).to_string(),
              "IO error: Canvas revision was accepted in SQLite, but portable Canvas materialization is pending for " +
                  root().string() + ": IO error: disk gone");
}

TEST_F(CanvasMarker, ExportOfTheWindowsProjectIsRefusedWhileAMarkerWaits) {
    auto state = state::app::testing::make_main_state();
    auto check = [&] { return outcome(runtime::block_on(reject_pending_canvas_export(*state))); };
    mark();
    EXPECT_EQ(check(), "ok");  // the project has no folder yet
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(entry);
    }(*state, (root() / ".tavik" / "project.tavik").string()));
    EXPECT_EQ(check(), unhealed(kProject, root()));
    ASSERT_TRUE(runtime::block_on(clear_canvas_materialization_pending(root())));
    EXPECT_EQ(check(), "ok");
}

TEST_F(CanvasMarker, HealingWritesTheCatalogueCanvasAndRemovesTheMarker) {
    auto catalog = state::LocalProjectCatalog::initialize(root() / "data");
    ASSERT_TRUE(catalog.available());
    auto repository = *catalog.repository();
    types::project_model::ProjectRecord record;
    record.id = kProject;
    record.display_name = "Canvas";
    fs::create_directories(root() / "film");
    ASSERT_TRUE(repository->register_project(record, root() / "film"));
    const fs::path film = root() / "film";
    auto heal = [&](const ProjectId& id) {
        return runtime::block_on(heal_pending_canvas_for_open(repository, film, id));
    };

    auto nothing = heal(kProject);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);

    ASSERT_TRUE(runtime::block_on(mark_canvas_materialization_pending(film, kProject, "old", "{}")));
    // No canvas document in this profile: refused, marker kept.
    EXPECT_EQ(outcome(heal(kProject)), unhealed(kProject, film));
    EXPECT_TRUE(fs::exists(marker_path(film)));
    // A copied folder's marker belongs to another project.
    EXPECT_TRUE(outcome(heal(kOther)).starts_with("Project identity mismatch: expected " + kProject.to_string()));

    const nlohmann::json graph = {{"nodes", {{{"id", "n1"}}}}, {"edges", nlohmann::json::array()}};
    repo::SqliteDocumentRepository documents(repository);
    ASSERT_TRUE(documents.create_keyed_document(kProject, DocumentId::random(), DocumentKind::Canvas, "", 1, graph,
                                                *repo::state_content_hash(graph)));
    auto healed = heal(kProject);
    ASSERT_TRUE(healed) << healed.error().to_string();
    EXPECT_TRUE(*healed);
    EXPECT_FALSE(fs::exists(marker_path(film)));
    EXPECT_EQ(nlohmann::json::parse(read_all(film / ".tavik" / "ai-studio" / "space-graph.json")), graph);
}

TEST_F(CanvasMarker, TheActiveProjectNeedsAnIdentityToHeal) {
    ipc::testing::FakeApp app;
    auto catalog = state::LocalProjectCatalog::initialize(root() / "data");
    ASSERT_TRUE(catalog.available());
    ASSERT_TRUE(app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog)));
    auto state = state::app::testing::make_main_state();
    auto heal = [&] { return runtime::block_on(heal_pending_canvas_for_active_project(app, *state)); };
    auto nothing = heal();  // no folder
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(entry);
    }(*state, (root() / ".tavik" / "project.tavik").string()));
    nothing = heal();  // no marker
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    mark();
    EXPECT_EQ(outcome(heal()),
              "Project corrupted: Canvas portable materialization is pending without an active project identity");
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto id = co_await s.project.project_id.write();
        *id = kProject;
    }(*state));
    // The window's catalogue has no canvas for it: refused, marker kept.
    EXPECT_EQ(outcome(heal()), unhealed(kProject, root()));
    EXPECT_TRUE(fs::exists(marker_path(root())));
}

}  // namespace
}  // namespace tavik::commands::project::canvas_materialization

// The catalogue-side rules of an open: a project rebuilt from its stored
// timeline, the identity and ownership rules, the catalogue's errors, and the
// folder checks of the fork and relocation commands.

#include "persistence/open/new_open_support.hpp"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/open/initialize.hpp"
#include "persistence/project_id.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_repository.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using repo::CatalogProjectOwnership;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

const ProjectId kA = *ProjectId::parse("11111111-1111-4111-8111-111111111111");
const ProjectId kB = *ProjectId::parse("22222222-2222-4222-8222-222222222222");

template <class T>
std::string outcome(const Result<T>& r) {
    return r ? "ok" : r.error().to_string();
}

class NewOpenSupport : public ::testing::Test {
protected:
    void SetUp() override {
        auto catalog = state::LocalProjectCatalog::initialize(dir_.path() / "data");
        ASSERT_TRUE(catalog.available());
        repository_ = *catalog.repository();
    }
    fs::path workspace(std::string_view name, const std::optional<ProjectId>& id) {
        const fs::path path = dir_.path() / name;
        fs::create_directories(path);
        EXPECT_TRUE(runtime::block_on(initialize_workspace(path, std::string(name))));
        if (id) {
            auto meta = initial_meta_json(name, id->to_string(), std::nullopt);
            EXPECT_TRUE(meta);
            test::write_text(path / ".tavik" / "meta.json", *meta);
        }
        return path;
    }
    void register_project(const ProjectId& id, const fs::path& root, std::string name = "Stored Cut") {
        types::project_model::ProjectRecord record;
        record.id = id;
        record.display_name = std::move(name);
        record.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        record.modified_at = json::UtcDateTime(std::chrono::seconds(1'700'000'500));
        ASSERT_TRUE(repository_->register_project(record, root));
    }
    CatalogProjectOwnership ownership_of(const ProjectId& id) {
        auto entries = repository_->list_project_entries();
        EXPECT_TRUE(entries);
        for (const auto& entry : *entries) {
            if (entry.record.id == id) return entry.ownership;
        }
        return CatalogProjectOwnership::unknown();
    }

    test::ScratchDir dir_{"new-open-support"};
    std::shared_ptr<repo::SqliteProjectRepository> repository_;
};

TEST_F(NewOpenSupport, RequestedAndFoundIdentitiesResolve) {
    struct Case {
        std::optional<ProjectId> requested, found;
        std::string expected;
    };
    const Case cases[] = {
        {kA, kA, kA.to_string()},
        {kA, std::nullopt, kA.to_string()},
        {std::nullopt, kB, kB.to_string()},
        {std::nullopt, std::nullopt, "none"},
        {kA, kB, "Project identity mismatch: expected " + kA.to_string() + ", found " + kB.to_string()},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_open_identity(c.requested, c.found);
        EXPECT_EQ(resolved ? (*resolved ? (*resolved)->to_string() : "none") : resolved.error().to_string(),
                  c.expected);
    }
}

TEST_F(NewOpenSupport, OwnershipIsRecordedOnceAndARequestMustMatchIt) {
    const fs::path root = workspace("owned", kA);
    register_project(kA, root);
    // Unknown: an open without a request records personal.
    EXPECT_TRUE(ensure_open_catalog_ownership(*repository_, kA, std::nullopt));
    EXPECT_EQ(ownership_of(kA), CatalogProjectOwnership::personal());
    EXPECT_TRUE(ensure_open_catalog_ownership(*repository_, kA, CatalogProjectOwnership::personal()));

    const fs::path team_root = workspace("team", kB);
    register_project(kB, team_root);
    ASSERT_TRUE(ensure_open_catalog_ownership(*repository_, kB, CatalogProjectOwnership::team("t-1")));
    // Without a request the team ownership stands; the same team passes.
    EXPECT_TRUE(ensure_open_catalog_ownership(*repository_, kB, std::nullopt));
    EXPECT_TRUE(ensure_open_catalog_ownership(*repository_, kB, CatalogProjectOwnership::team("t-1")));
    EXPECT_EQ(ownership_of(kB), CatalogProjectOwnership::team("t-1"));
    // A personal request, or another team, is the repository's conflict.
    for (const auto& requested : {CatalogProjectOwnership::personal(), CatalogProjectOwnership::team("t-2")}) {
        auto refused = ensure_open_catalog_ownership(*repository_, kB, requested);
        ASSERT_FALSE(refused);
        ASSERT_NE(refused.error().as<repo::repository_error::OwnershipConflict>(), nullptr);
        const TavikError mapped = map_repository_error(refused.error());
        EXPECT_EQ(mapped.to_string(), "Project repository error: " + refused.error().to_string());
        EXPECT_NE(mapped.to_string().find("t-1"), std::string::npos) << mapped.to_string();
    }
    EXPECT_EQ(ownership_of(kB), CatalogProjectOwnership::team("t-1"));
}

TEST_F(NewOpenSupport, AnUnavailableCatalogueNamesItsReason) {
    EXPECT_EQ(catalog_unavailable_error(state::LocalProjectCatalog::unavailable("")).to_json().dump(),
              R"({"code":"ProjectRepository","details":"local project catalog unavailable"})");
    EXPECT_EQ(catalog_unavailable_error(state::LocalProjectCatalog::unavailable("database is locked")).to_string(),
              "Project repository error: database is locked");
}

TEST_F(NewOpenSupport, CanonicalPathsResolveLinksAndNeedTheFolder) {
    const fs::path real = dir_.path() / "real";
    fs::create_directories(real / "inner");
    fs::create_directory_symlink(real, dir_.path() / "link");
    auto resolved = canonical_existing_path(dir_.path() / "link" / "inner" / "..");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, fs::canonical(real));
    EXPECT_EQ(outcome(canonical_existing_path(dir_.path() / "gone")),
              "IO error: resolve project path " + (dir_.path() / "gone").string() +
                  ": No such file or directory (os error 2)");
}

TEST_F(NewOpenSupport, WorkspaceIdentityNamesWhatTheFolderCarries) {
    const fs::path root = workspace("ident", kA);
    auto check = [&](const fs::path& folder) {
        return outcome(runtime::block_on(validate_workspace_identity(folder, kA)));
    };
    EXPECT_EQ(check(root), "ok");
    const std::string mismatch = "Project identity mismatch: expected " + kA.to_string() + ", found ";
    test::write_text(root / ".tavik" / "meta.json", *initial_meta_json("ident", kB.to_string(), std::nullopt));
    EXPECT_EQ(check(root), mismatch + kB.to_string());
    for (const std::string_view meta : {R"({"version": 3})", R"({"version": 3, "project_id": "nope"})", "[1"}) {
        test::write_text(root / ".tavik" / "meta.json", meta);
        EXPECT_EQ(check(root), mismatch + "missing-or-invalid") << meta;
    }
    fs::remove(root / ".tavik" / "meta.json");
    EXPECT_EQ(check(root), mismatch + "missing-or-invalid");
}

TEST_F(NewOpenSupport, RegisteredProjectIsRebuiltFromItsStoredTimeline) {
    const fs::path root = workspace("stored", kA);
    auto hydrate = [&](const ProjectId& id) {
        return runtime::block_on(hydrate_registered_project(repository_, id, root));
    };
    // Not in the catalogue, then without a timeline document: nothing.
    auto none = hydrate(kA);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    register_project(kA, root);
    none = hydrate(kA);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    types::ProjectState source;
    source.sequences.emplace_back();
    source.sequences.back().id = utils::Uuid::v4();
    source.sequences.back().name = "Main";
    source.sequences.back().width = 1920;
    source.sequences.back().height = 1080;
    source.sequences.back().fps = 25;
    source.sequences.back().sample_rate = 48000;
    source.active_sequence_id = source.sequences.back().id;
    source.project_settings.default_fps = 25;
    auto plan = timeline_persistence(source);
    ASSERT_TRUE(plan);
    repo::SqliteDocumentRepository documents(repository_);
    auto hash = repo::state_content_hash(plan->snapshot);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(documents.create_keyed_document(kA, DocumentId::random(), DocumentKind::Timeline, "", 1,
                                                plan->snapshot, *hash));

    auto opened = hydrate(kA);
    ASSERT_TRUE(opened) << opened.error().to_string();
    ASSERT_TRUE(*opened);
    const types::ProjectState& project = (*opened)->project;
    EXPECT_EQ(project.project_info.name, "Stored Cut");
    EXPECT_EQ(project.project_info.file_path, (root / ".tavik" / "project.tavik").string());
    EXPECT_EQ(project.project_info.created_at, json::UtcDateTime(std::chrono::seconds(1'700'000'000)));
    ASSERT_EQ(project.sequences.size(), 1u);
    EXPECT_EQ(project.sequences[0].name, "Main");
    EXPECT_EQ(project.active_sequence_id, source.active_sequence_id);
    EXPECT_EQ(project.project_settings.default_fps, 25);
    EXPECT_EQ((*opened)->storage_mode, state::app::ProjectStorageMode::SplitWorkspace);
    EXPECT_EQ((*opened)->workspace_root, root);
    EXPECT_FALSE((*opened)->server_linked);

    // The folder's entry is still checked: a damaged one is the detector's error.
    test::write_text(root / ".tavik" / "project.tavik", "project {{{");
    auto damaged = hydrate(kA);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().to_string().starts_with("Project corrupted: Failed to parse workspace entry layout"));
}

// The stored text is read straight into records only while its row is at
// the head and reads cleanly; a damaged or stale row is rebuilt from the
// revisions as before, and the project comes out the same.
TEST_F(NewOpenSupport, ADamagedOrStaleTimelineRowOpensAsTheIntactOne) {
    const fs::path root = workspace("stored", kA);
    register_project(kA, root);
    types::ProjectState source;
    for (const char* name : {"Main", "Alt"}) {
        source.sequences.emplace_back();
        source.sequences.back().id = utils::Uuid::v4();
        source.sequences.back().name = name;
        source.sequences.back().fps = 25;
    }
    source.active_sequence_id = source.sequences.back().id;
    source.project_settings.scratch_disk_path = "/scratch";
    auto plan = timeline_persistence(source);
    ASSERT_TRUE(plan);
    for (const auto& binding : plan->path_bindings) {
        ASSERT_TRUE(repository_->upsert_project_path_binding(kA, binding));
    }
    repo::SqliteDocumentRepository documents(repository_);
    auto hash = repo::state_content_hash(plan->snapshot);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(documents.create_keyed_document(kA, DocumentId::random(), DocumentKind::Timeline, "", 1,
                                                plan->snapshot, *hash));
    auto hydrate = [&] {
        auto opened = runtime::block_on(hydrate_registered_project(repository_, kA, root));
        EXPECT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error().to_string());
        return opened && *opened ? std::optional<OpenedProject>(std::move(**opened)) : std::nullopt;
    };
    const auto intact = hydrate();
    ASSERT_TRUE(intact);
    EXPECT_EQ(intact->project.sequences, source.sequences);
    EXPECT_EQ(intact->project.active_sequence_id, source.active_sequence_id);
    EXPECT_EQ(intact->project.project_settings.scratch_disk_path, "/scratch");

    for (const char* damage : {"UPDATE document_current_states SET state_json = '{\"version\":1'",
                               "UPDATE document_current_states SET revision_number = revision_number + 7",
                               "DELETE FROM document_current_states"}) {
        SCOPED_TRACE(damage);
        ASSERT_TRUE(repository_->with_connection([&](const auto& c) { return c.execute(damage); }));
        const auto rebuilt = hydrate();
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->project.sequences, intact->project.sequences);
        EXPECT_EQ(rebuilt->project.active_sequence_id, intact->project.active_sequence_id);
        EXPECT_EQ(rebuilt->project.project_settings, intact->project.project_settings);
        ASSERT_TRUE(rebuilt->applied_timeline);
        EXPECT_EQ(rebuilt->applied_timeline->head, intact->applied_timeline->head);
        EXPECT_EQ(rebuilt->applied_timeline->bindings, intact->applied_timeline->bindings);
    }
}

TEST_F(NewOpenSupport, HydrationPeersReadTheFolderId) {
    const fs::path root = workspace("peer", kA);
    const HydrationPeers peers = open_hydration_peers();
    ASSERT_TRUE(peers.read_project_id);
    EXPECT_EQ(peers.read_project_id(root), kA.uuid());
    EXPECT_EQ(peers.read_project_id(dir_.path()), std::nullopt);
    EXPECT_FALSE(peers.thumbnail_path);
}

}  // namespace
}  // namespace tavik::commands::project

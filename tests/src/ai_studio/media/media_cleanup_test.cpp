#include "ai_studio/media/media_cleanup.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include <nlohmann/json.hpp>

#include "ai_studio/media/media_files.hpp"
#include "commands/ai_studio_media/ai_studio_media_commands.hpp"
#include "persistence/media/media_audit.hpp"
#include "src/commands/creative_assets/linked_project_fixture.hpp"
#include "state/local_project_repository/document_repository.hpp"
#include "state/local_project_repository/document.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::commands::ai_studio_media {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;

void put(const fs::path& path, std::string_view text = "x") { test::write_text(path, text); }

// Every file below `root` with its content, nomination markers aside: a
// cleanup may move files between a folder and its quarantine, never lose
// one.
std::multiset<std::string> contents_below(const fs::path& root) {
    std::multiset<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().parent_path().filename() == kSweepCandidatesDir) continue;
        if (entry.is_regular_file()) out.insert(entry.path().filename().string() + "=" + test::read_text(entry.path()));
    }
    return out;
}

class KeySetAndFolders : public ::testing::Test {
protected:
    test::ScratchDir scratch{"media-cleanup"};
    fs::path media = scratch.path() / "p" / ".tavik" / "ai-studio" / "media";
};

TEST_F(KeySetAndFolders, TheKeepSetUnitesIdsDocumentsGraphPinsAndMediaBinFiles) {
    put(media / "results" / "r1.png");
    put(media / "results" / "r2.png");
    put(media / "frames" / "f1.png");
    put(media.parent_path() / "space-graph.json", R"({"nodes":[{"id":"g1","data":{"url":"media/frames/f9.jpg"}}]})");
    put(media.parent_path() / "creative-asset-pins.json", R"({"pins":[{"filePath":"/p/sources/pinned.webp"}]})");
    // The bin uses r1 through a hard link of another name outside the
    // folder, and f1 through a symbolic link.
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    fs::create_hard_link(media / "results" / "r1.png", bin / "renamed.png");
    fs::create_symlink(media / "frames" / "f1.png", bin / "linked.png");

    const std::vector<nlohmann::json> documents = {nlohmann::json::parse(R"({"id":"doc 1"})")};
    const auto keep = sweep_keep_set({"a b/c", "x.png"}, documents, media,
                                     {(bin / "renamed.png").string(), (bin / "linked.png").string(), "/nowhere/z.png"});
    EXPECT_EQ(keep, (KeySet{"a_b_c", "x.png", "doc_1", "g1", "f9", "pinned", "r1", "f1"}));

    // Malformed or missing studio files add nothing and fail nothing.
    put(media.parent_path() / "space-graph.json", "{not json");
    fs::remove(media.parent_path() / "creative-asset-pins.json");
    EXPECT_EQ(sweep_keep_set({}, {}, media, {}), KeySet{});
}

TEST_F(KeySetAndFolders, WorkspaceSourcesSweepOnlyRealFolders) {
    const fs::path workspaces = media / "sources" / "workspaces";
    put(workspaces / "w1" / ".orphans" / "s1.png", "S");
    put(scratch.path() / "elsewhere" / ".orphans" / "s2.png", "T");
    fs::create_directory_symlink(scratch.path() / "elsewhere", workspaces / "linked");
    put(workspaces / "stray.png");
    EXPECT_EQ(sweep_workspace_sources(media, {"s1", "s2"}, true), 0u);
    EXPECT_TRUE(fs::exists(workspaces / "w1" / "s1.png"));
    EXPECT_TRUE(fs::exists(scratch.path() / "elsewhere" / ".orphans" / "s2.png"));  // behind a link: untouched

    fs::rename(workspaces, media / "sources" / "real");
    fs::create_directory_symlink(media / "sources" / "real", workspaces);
    auto refused = sweep_workspace_sources(media, {}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), TavikError::io("Workspace sources directory is not a real directory"));

    fs::remove(workspaces);
    EXPECT_EQ(sweep_workspace_sources(media, {}, true), 0u);  // none at all
}

TEST_F(KeySetAndFolders, AQuarantineOfTwoGibibytesIsWarnedAbout) {
    constexpr std::string_view kWarning =
        "AI Studio orphaned-media quarantine exceeds 2 GiB; delete "
        "`<project>/.tavik/ai-studio/media/*/.orphans` once those files are confirmed unneeded";
    put(media / "results" / ".orphans" / "big.bin", "");
    put(media / "frames" / ".orphans" / "rest.bin", "");
    put(media / "sources" / "workspaces" / "w" / ".orphans" / "unmeasured.bin", "");
    fs::resize_file(media / "sources" / "workspaces" / "w" / ".orphans" / "unmeasured.bin", 4096);
    fs::create_symlink(media / "results" / ".orphans" / "big.bin", media / "frames" / ".orphans" / "link.bin");
    fs::resize_file(media / "results" / ".orphans" / "big.bin", kLargeQuarantineBytes - 1001);  // sparse
    fs::resize_file(media / "frames" / ".orphans" / "rest.bin", 1000);
    {
        log::Capture capture;
        warn_when_quarantine_is_large(media);
        EXPECT_TRUE(capture.with_message(kWarning).empty());
    }
    fs::resize_file(media / "frames" / ".orphans" / "rest.bin", 1001);
    log::Capture capture;
    warn_when_quarantine_is_large(media);
    ASSERT_EQ(capture.with_message(kWarning).size(), 1u);
    EXPECT_EQ(flat_dir_size(media / "frames" / ".orphans"), 1001u);
    EXPECT_EQ(flat_dir_size(scratch.path() / "missing"), 0u);
}

TEST(TeamWorkspaceList, EveryElementMustCarryItsDocument) {
    auto documents = documents_from_team_workspace_list(nlohmann::json::parse(R"([{"document":{"id":"a"}},{"document":2}])"));
    ASSERT_TRUE(documents);
    EXPECT_EQ(*documents, (std::vector<nlohmann::json>{{{"id", "a"}}, 2}));
    EXPECT_EQ(documents_from_team_workspace_list(nlohmann::json::object()).error(),
              "server Workspace list must be an array");
    EXPECT_EQ(documents_from_team_workspace_list(nlohmann::json::parse(R"([{"document":1},{"pages":1}])")).error(),
              "server Workspace carries no pages document");
    EXPECT_EQ(documents_from_team_workspace_list(nlohmann::json::parse("[3]")).error(),
              "server Workspace carries no pages document");
}

// The command through the dispatcher, on a saved project of the private
// catalogue with the product-server stand-in behind the client.
class CleanupCommand : public testing::LinkedProjectFixture {
protected:
    void SetUp() override {
        project::media_audit::set_audit_path(fs::temp_directory_path() / "tavik-media-cleanup-audit.log");
        start(&register_commands);
    }
    fs::path media(const std::string& folder = "p1") const { return root(folder) / ".tavik" / "ai-studio" / "media"; }
    std::string cleanup(nlohmann::json ids = nlohmann::json::array()) {
        return call("cleanup_ai_studio_media", {{"referencedIds", std::move(ids)}});
    }
    void set_project_id(std::optional<types::project_model::ProjectId> id) {
        runtime::block_on([](state::app::AppState& s, std::optional<types::project_model::ProjectId> v)
                              -> runtime::Task<void> {
            auto slot = co_await s.project.project_id.write();
            *slot = v;
        }(*state_, id));
    }
    void add_canvas(const types::project_model::ProjectId& project, const nlohmann::json& graph) {
        repo::SqliteDocumentRepository documents(repository_);
        ASSERT_TRUE(documents.create_keyed_document(project, DocumentId::random(), DocumentKind::Canvas, "", 1, graph,
                                                    *repo::state_content_hash(graph)));
    }
    static std::string warning(const std::string& text) { return "ai studio sweep: nominating nothing, " + text; }
    static nlohmann::json workspace(const std::string& project, const std::string& id, nlohmann::json document) {
        return {{"project_id", project},     {"authority", "team-remote"}, {"workspace_id", id},
                {"owner_team_id", "team-1"}, {"document", std::move(document)}};
    }
};

TEST_F(CleanupCommand, AProjectWithoutAMediaFolderAnswersZeroAndCreatesNothing) {
    EXPECT_EQ(cleanup(), "json:0");
    EXPECT_FALSE(fs::exists(root() / ".tavik" / "ai-studio"));
    EXPECT_EQ(cleanup({1}).rfind("error:", 0), 0u);  // the ids must be texts
}

TEST_F(CleanupCommand, ReferencedFilesComeBackAndNothingIsEverQuarantinedOrLost) {
    put(media() / "results" / ".orphans" / "r1.png", "R1");
    put(media() / "results" / ".orphans" / "r2.png", "R2");
    put(media() / "frames" / ".orphans" / "by_doc.png", "D");
    put(media() / "sources" / "workspaces" / "w1" / ".orphans" / "s1.png", "S1");
    put(media() / "results" / "unreferenced.png", "U");
    put(media() / "results" / ".sweep-candidates" / "unreferenced.png", "");
    fs::last_write_time(media() / "results" / ".sweep-candidates" / "unreferenced.png",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    add_canvas(project_id_, {{"nodes", {{{"data", {{"filePath", "frames/by_doc.png"}}}}}}});
    const auto before = contents_below(media());

    EXPECT_EQ(cleanup({"r1", "s1"}), "json:0");
    EXPECT_TRUE(fs::exists(media() / "results" / "r1.png"));
    EXPECT_TRUE(fs::exists(media() / "results" / ".orphans" / "r2.png"));
    EXPECT_TRUE(fs::exists(media() / "frames" / "by_doc.png"));
    EXPECT_TRUE(fs::exists(media() / "sources" / "workspaces" / "w1" / "s1.png"));
    // An overdue nomination is forgotten, not acted on.
    EXPECT_TRUE(fs::exists(media() / "results" / "unreferenced.png"));
    EXPECT_FALSE(fs::exists(media() / "results" / ".sweep-candidates"));
    EXPECT_EQ(contents_below(media()), before);
}

TEST_F(CleanupCommand, WithoutACatalogIdItWarnsAndStillRestoresWhatTheOtherSourcesKeep) {
    put(media() / "results" / ".orphans" / "r1.png");
    put(media() / "results" / ".orphans" / "pinned.png");
    put(media().parent_path() / "creative-asset-pins.json", R"({"a":{"thumbnailPath":"results/pinned.png"}})");
    set_project_id(std::nullopt);
    log::Capture capture;
    EXPECT_EQ(cleanup({"r1"}), "json:0");
    EXPECT_EQ(capture.with_message(warning("the active project has no catalog id")).size(), 1u);
    EXPECT_TRUE(fs::exists(media() / "results" / "r1.png"));
    EXPECT_TRUE(fs::exists(media() / "results" / "pinned.png"));
}

TEST_F(CleanupCommand, ATeamListThatFailsDropsTheLocalDocumentsToo) {
    const auto team_project = open_project(*state_, "t1", "Team Cut",
                                           repo::CatalogProjectOwnership::team("team-1"));
    put(media("t1") / "results" / ".orphans" / "local.png");
    put(media("t1") / "results" / ".orphans" / "remote.png");
    add_canvas(team_project, {{"id", "local"}});
    const std::string path = "/v0/collab/projects/" + team_project.to_string() + "/workspaces";

    stand_in_.script("GET", path, {test::json_reply(500, {{"detail", "down"}})});
    {
        log::Capture capture;
        EXPECT_EQ(cleanup(), "json:0");
        ASSERT_EQ(capture.records().empty(), false);
        bool warned = false;
        for (const auto& record : capture.records()) {
            warned |= record.message.starts_with(warning("unexpected status 500"));
        }
        EXPECT_TRUE(warned);
        EXPECT_TRUE(fs::exists(media("t1") / "results" / ".orphans" / "local.png"));
    }

    // Neither is an answer that is no list, or a record of another team.
    stand_in_.script("GET", path, {test::json_reply(200, {{"workspaces", nlohmann::json::array()}})});
    {
        log::Capture capture;
        EXPECT_EQ(cleanup(), "json:0");
        EXPECT_EQ(capture.with_message(warning("server Workspace list must be an array")).size(), 1u);
    }
    auto stranger = workspace(team_project.to_string(), "w1", {{"id", "remote"}});
    stranger["owner_team_id"] = "team-2";
    stand_in_.script("GET", path, {test::json_reply(200, nlohmann::json::array({stranger}))});
    {
        log::Capture capture;
        EXPECT_EQ(cleanup(), "json:0");
        EXPECT_EQ(capture.with_message(warning("server Workspace owner Team differs from the local Project owner")).size(),
                  1u);
    }

    stand_in_.script("GET", path,
                     {test::json_reply(200, nlohmann::json::array({workspace(team_project.to_string(), "w1",
                                                                             {{"id", "remote"}})}))});
    EXPECT_EQ(cleanup(), "json:0");
    EXPECT_TRUE(fs::exists(media("t1") / "results" / "local.png"));
    EXPECT_TRUE(fs::exists(media("t1") / "results" / "remote.png"));
}

TEST_F(CleanupCommand, AResultLandsWhileTheServerIsSlowToListWorkspaces) {
    const auto team_project = open_project(*state_, "t1", "Team Cut",
                                           repo::CatalogProjectOwnership::team("team-1"));
    put(media("t1") / "results" / ".orphans" / "remote.png");
    std::promise<void> asked;
    std::promise<void> release;
    auto released = release.get_future().share();
    stand_in_.add_route("GET", "/v0/collab/projects/{}/workspaces",
                        [&asked, released, project = team_project.to_string()](const test::HttpRequest&) {
                            asked.set_value();
                            released.wait_for(std::chrono::seconds(20));
                            return test::json_reply(
                                200, nlohmann::json::array({workspace(project, "w1", {{"id", "remote"}})}));
                        });
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "cleanup_ai_studio_media", nlohmann::json{{"referencedIds", nlohmann::json::array()}}, "main", &app_, recorder)));
    asked.get_future().wait();

    // The landing takes the workspace lock while the cleanup waits on the
    // server, and writes its result.
    auto landing = runtime::block_on(lock_media_workspace(media("t1")));
    ASSERT_TRUE(landing) << landing.error().to_string();
    put(media("t1") / "results" / "landed.png");
    landing = std::unexpected(TavikError::internal("released"));
    release.set_value();

    EXPECT_EQ(ipc::testing::show(recorder.wait()), "json:0");
    EXPECT_TRUE(fs::exists(media("t1") / "results" / "landed.png"));
    EXPECT_TRUE(fs::exists(media("t1") / "results" / "remote.png"));
}

TEST(LockMediaWorkspace, APathWithoutThreeAncestorsHasNoWorkspaceRoot) {
    auto lock = runtime::block_on(lock_media_workspace("ai-studio/media"));
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), TavikError::io("AI Studio media path has no workspace root: ai-studio/media"));
}

}  // namespace
}  // namespace tavik::commands::ai_studio_media

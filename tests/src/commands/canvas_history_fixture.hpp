#pragma once
// A local project catalogue in a scratch folder with one registered project
// and builders for private draft workspaces and their revisions.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_repository.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::canvas_history_testing {

using nlohmann::json;
using types::project_model::ProjectId;

inline const std::string kProjectText = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const ProjectId kProject = ProjectId::parse(kProjectText).value();
inline const std::string kUser = "user-1";

// A valid private draft document with one page per id in `page_ids`.
inline json workspace_document(const std::string& workspace_id, const std::string& title,
                               const std::vector<std::string>& page_ids, int marker = 0) {
    json pages = json::array();
    int order = 0;
    for (const auto& id : page_ids) {
        pages.push_back({{"pageId", id},
                         {"workspaceId", workspace_id},
                         {"title", "Page " + id},
                         {"orderKey", "k" + std::to_string(order++)},
                         {"graph", {{"nodes", json::array()}, {"edges", json::array()}}},
                         {"view", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                         {"marker", marker}});
    }
    return {{"version", 4},
            {"workspaceId", workspace_id},
            {"title", title},
            {"ownerUserId", kUser},
            {"linkedShotIds", json::array({"shot-1"})},
            {"participantUserIds", json::array({kUser})},
            {"scope", {{"kind", "private"}}},
            {"activePageId", page_ids.front()},
            {"pages", std::move(pages)}};
}

class CanvasHistoryCatalog {
public:
    // `tag` names the scratch folder; a second catalogue in one test needs its own.
    explicit CanvasHistoryCatalog(const std::string& tag = "canvas-history") : scratch_(tag) {
        catalog_ = state::LocalProjectCatalog::initialize(scratch_.path() / "data");
        auto repository = catalog_.repository();
        EXPECT_TRUE(repository) << repository.error();
        if (repository) repository_ = *repository;
        types::project_model::ProjectRecord record;
        record.id = kProject;
        record.display_name = "Canvas";
        record.created_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        record.modified_at = record.created_at;
        std::filesystem::create_directories(scratch_.path() / "project");
        auto registered = repository_->register_project(record, scratch_.path() / "project");
        EXPECT_TRUE(registered) << registered.error().to_string();
    }

    const state::LocalProjectCatalog& catalog() const { return catalog_; }
    const project_workspaces_repository::Repository& repository() const { return repository_; }
    // The catalogue's data folder (projects.sqlite3 in it), for another process.
    std::filesystem::path data_dir() const { return scratch_.path() / "data"; }

    void make_team_owned(const std::string& team) {
        namespace repo = state::local_project_repository;
        auto classified = repository_->classify_project_ownership(kProject, repo::CatalogProjectOwnership::unknown(),
                                                                  repo::CatalogProjectOwnership::team(team));
        ASSERT_TRUE(classified) << classified.error().to_string();
    }

    // A draft at revision 0, then `commits` revisions, each with a new marker.
    void add_workspace(const std::string& workspace_id, int commits, const std::string& title = "Moodboard",
                       const std::vector<std::string>& page_ids = {"p1"}) {
        auto created = project_workspaces_repository::create_local_workspace_in_repository(
            repository_, kProject, kProjectText, workspace_document(workspace_id, title, page_ids));
        ASSERT_TRUE(created) << created.error();
        auto head = project_workspaces_repository::load_required_local_workspace(repository_, kProject, workspace_id);
        ASSERT_TRUE(head) << head.error();
        for (int i = 1; i <= commits; ++i) {
            commit(head->document_id, static_cast<std::uint64_t>(i - 1),
                   workspace_document(workspace_id, title, page_ids, i));
        }
    }

    void commit(const types::project_model::DocumentId& document, std::uint64_t base, json state) {
        namespace repo = state::local_project_repository;
        repo::CommitDocumentRequest r;
        r.commit_id = types::project_model::RevisionId::random();
        r.document_id = document;
        r.expected_revision = types::project_model::RevisionNumber{base};
        types::project_model::OperationEnvelope op;
        op.operation_id = utils::Uuid::v4();
        op.document_id = document;
        op.base_revision = r.expected_revision;
        op.actor = {kUser, types::project_model::ActorKind::User, "device-1"};
        op.payload = {{"kind", "canvas-workspace-snapshot-updated"}};
        op.client_created_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000 + base));
        r.operations.push_back(std::move(op));
        r.content_hash = repo::state_content_hash(state).value_or("");
        r.snapshot = std::move(state);
        auto done = repo::commit_document(*repository_, r);
        ASSERT_TRUE(done) << done.error().to_string();
    }

private:
    tavik::test::ScratchDir scratch_;
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("not opened");
    project_workspaces_repository::Repository repository_;
};

}  // namespace tavik::commands::canvas_history_testing

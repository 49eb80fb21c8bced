#pragma once
// A scratch repository with one registered project and a seeded timeline,
// and builders for the commits the document tests send.

#include <gtest/gtest.h>

#include <string>

#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::state::local_project_repository::test_documents {

using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::OperationEnvelope;
using types::project_model::ProjectId;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

inline const ProjectId project_a = ProjectId::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value();

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        open();
        run("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES (?1, 'P', "
            "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
            project_a.to_string());
        timeline_ = seed(DocumentKind::Timeline, "", {{"tracks", nlohmann::json::array()}});
    }

    void open() {
        auto opened = initialize_sqlite(scratch_.path() / "data");
        ASSERT_TRUE(opened) << opened.error().to_string();
        repo_ = *opened;
    }

    std::filesystem::path database() const { return scratch_.path() / "data" / "projects.sqlite3"; }

    template <class... Args>
    void run(const std::string& sql, const Args&... args) {
        auto r = repo_->with_connection([&](const sqlite::Connection& c) { return c.execute(sql, args...); });
        ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
    }

    // The sqlite3 program's answer, one row a line.
    std::string sql(const std::string& statement) {
        return tavik::test::sqlite_cli(database(), statement).value_or("<failed>");
    }

    DocumentId seed(DocumentKind kind, const std::string& key, const nlohmann::json& state) {
        const auto id = DocumentId::random();
        auto made = create_keyed_document(*repo_, project_a, id, kind, key, 3, state,
                                          state_content_hash(state).value_or(""));
        EXPECT_TRUE(made) << made.error().to_string();
        return id;
    }

    static OperationEnvelope op(const DocumentId& document, std::uint64_t base, nlohmann::json payload = {}) {
        OperationEnvelope o;
        o.operation_id = utils::Uuid::v4();
        o.document_id = document;
        o.base_revision = RevisionNumber{base};
        o.actor = {"user-1", types::project_model::ActorKind::User, "device-1"};
        o.payload = payload.is_null() ? nlohmann::json{{"kind", "edit"}} : std::move(payload);
        o.client_created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        return o;
    }

    // A commit of `state` on `base` with one operation.
    static CommitDocumentRequest commit(const DocumentId& document, std::uint64_t base, nlohmann::json state) {
        CommitDocumentRequest r;
        r.commit_id = RevisionId::random();
        r.document_id = document;
        r.expected_revision = RevisionNumber{base};
        r.operations.push_back(op(document, base));
        r.content_hash = state_content_hash(state).value_or("");
        r.snapshot = std::move(state);
        return r;
    }

    // The outcome as text: "created N", "replayed N" or the error's display text.
    static std::string outcome(const RepositoryResult<CommitDocumentResult>& r) {
        if (!r) return r.error().to_string();
        return std::string(r->created ? "created " : "replayed ") + std::to_string(r->revision_number.value);
    }

    tavik::test::ScratchDir scratch_{"documents"};
    std::shared_ptr<SqliteProjectRepository> repo_;
    DocumentId timeline_;
};

}  // namespace tavik::state::local_project_repository::test_documents

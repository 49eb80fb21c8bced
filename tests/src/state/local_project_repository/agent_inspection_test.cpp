// The project summary the agent is given.

#include <gtest/gtest.h>

#include "state/local_project_repository/agent_inspection.hpp"
#include "scratch_repository.hpp"

namespace tavik::state::local_project_repository {
namespace {

class AgentSummary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(store_.open_error(), "");
        project_ = store_.add_project("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Film");
    }

    // `count` workspace documents w000, w001, … plus one timeline.
    void add_documents(int count) {
        const auto p = project_.to_string();
        store_.exec("INSERT INTO documents(id, project_id, kind, logical_key, schema_version, head_revision_number) "
                    "VALUES ('dddddddd-0000-4000-8000-000000000000', '" + p + "', 'timeline', '', 3, 7);");
        store_.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                    std::to_string(count - 1) +
                    ") INSERT INTO documents(id, project_id, kind, logical_key, schema_version, head_revision_number) "
                    "SELECT printf('eeeeeeee-0000-4000-8000-%012d', i), '" + p +
                    "', 'canvas-workspace', printf('w%03d', i), 1, i FROM n;");
    }

    test::ScratchRepository store_{"agent-summary"};
    types::project_model::ProjectId project_;
};

TEST_F(AgentSummary, RecordDocumentsAndTools) {
    add_documents(3);
    auto summary = agent_project_summary(store_.repo(), project_);
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->dump(),
              "{\"documents\":["
              "{\"head_revision\":0,\"id\":\"eeeeeeee-0000-4000-8000-000000000000\",\"kind\":\"canvas-workspace\","
              "\"logical_key\":\"w000\",\"schema_version\":1},"
              "{\"head_revision\":1,\"id\":\"eeeeeeee-0000-4000-8000-000000000001\",\"kind\":\"canvas-workspace\","
              "\"logical_key\":\"w001\",\"schema_version\":1},"
              "{\"head_revision\":7,\"id\":\"dddddddd-0000-4000-8000-000000000000\",\"kind\":\"timeline\","
              "\"logical_key\":\"\",\"schema_version\":3}],"
              "\"mutation_tools\":[\"get_project_model\",\"write_tavik_file\",\"propose_changes\",\"save_project\"],"
              "\"project\":{\"created_at\":\"2023-11-14T22:13:20Z\",\"display_name\":\"Film\","
              "\"id\":\"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa\",\"last_opened_at\":null,"
              "\"modified_at\":\"2023-11-14T22:15:00Z\"},"
              "\"raw_sql_write_allowed\":false,\"truncated\":false}");
}

TEST_F(AgentSummary, AtMostAHundredDocuments) {
    struct Case {
        int documents;
        bool truncated;
        std::size_t shown;
    } cases[] = {{100, false, 100}, {101, true, 100}};
    for (const auto& c : cases) {
        store_.exec("DELETE FROM documents;");
        add_documents(c.documents);
        auto summary = agent_project_summary(store_.repo(), project_);
        ASSERT_TRUE(summary) << summary.error().to_string();
        EXPECT_EQ(summary->at("truncated"), c.truncated) << c.documents;
        EXPECT_EQ(summary->at("documents").size(), c.shown) << c.documents;
        // The first hundred in kind and key order: the timeline sorts last.
        EXPECT_EQ(summary->at("documents").back().at("logical_key"), c.truncated ? "w099" : "");
    }
}

TEST_F(AgentSummary, UnregisteredProject) {
    add_documents(2);
    auto summary = agent_project_summary(store_.repo(),
                                         types::project_model::ProjectId::parse(
                                             "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value());
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_TRUE(summary->at("project").is_null());
    EXPECT_EQ(summary->at("documents"), nlohmann::json::array());
    EXPECT_EQ(summary->at("truncated"), false);
}

}  // namespace
}  // namespace tavik::state::local_project_repository

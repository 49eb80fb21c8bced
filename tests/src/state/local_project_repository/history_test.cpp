// Reading documents back: heads, keys, lists in creation order, revision
// pages, past states and recorded operations.

#include "state/local_project_repository/history.hpp"

#include <gtest/gtest.h>

#include "document_fixture.hpp"

namespace tavik::state::local_project_repository::test_documents {
namespace {

class DocumentHistory : public DocumentFixture {
protected:
    // Commits states {"n": 1} … {"n": count} on the timeline.
    void commits(int count) {
        for (int n = 1; n <= count; ++n) {
            auto r = commit(timeline_, n - 1, {{"n", n}});
            r.operations[0].payload = {{"step", n}};
            ASSERT_TRUE(commit_document(*repo_, r));
        }
    }

    std::string page(std::optional<std::uint64_t> before, std::uint32_t limit, const DocumentId* d = nullptr) {
        std::optional<RevisionNumber> bound;
        if (before) bound = RevisionNumber{*before};
        auto list = list_document_revisions(*repo_, d != nullptr ? *d : timeline_, bound, limit);
        if (!list) return list.error().to_string();
        std::string out;
        for (const auto& s : *list) {
            out += std::to_string(s.revision_number.value);
            out += s.actor ? ":" + s.actor->id : ":-";
            out += s.payload ? ":" + s.payload->dump() : ":-";
            out += " ";
        }
        return out;
    }
};

TEST_F(DocumentHistory, RevisionPagesAndPastStates) {
    commits(5);
    EXPECT_EQ(page(std::nullopt, 2), R"(5:user-1:{"step":5} 4:user-1:{"step":4} )");
    EXPECT_EQ(page(4, 10), R"(3:user-1:{"step":3} 2:user-1:{"step":2} 1:user-1:{"step":1} 0:-:- )");
    EXPECT_EQ(page(0, 10), "");
    const auto nowhere = DocumentId::random();
    EXPECT_EQ(page(std::nullopt, 0, &nowhere), "");

    auto past = history::load_document_revision(*repo_, timeline_, RevisionNumber{3});
    ASSERT_TRUE(past && *past);
    EXPECT_EQ((*past)->state, (nlohmann::json{{"n", 3}}));
    EXPECT_EQ((*past)->content_hash, state_content_hash({{"n", 3}}).value());
    EXPECT_EQ((*past)->schema_version, 3u);
    EXPECT_FALSE(history::load_document_revision(*repo_, timeline_, RevisionNumber{9}).value());

    auto ops = load_operations(*repo_, timeline_, RevisionNumber{3});
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 2u);
    EXPECT_EQ((*ops)[0].payload, (nlohmann::json{{"step", 4}}));
    EXPECT_EQ((*ops)[1].base_revision, RevisionNumber{4});
    EXPECT_EQ((*ops)[1].client_created_at, json::UtcDateTime(std::chrono::seconds(1'700'000'000)));
    EXPECT_TRUE(load_operations(*repo_, timeline_, RevisionNumber{5}).value().empty());

}

TEST_F(DocumentHistory, HeadsKeysAndLists) {
    EXPECT_EQ(load_project_document_by_key(*repo_, ProjectId::random(), DocumentKind::Timeline, " ").error().to_string(),
              "invalid document operation: timeline is a singleton project document and cannot use a logical key");
    EXPECT_EQ(load_project_document_head(*repo_, project_a, DocumentKind::CanvasWorkspace).error().to_string(),
              "invalid document operation: a Canvas Workspace document requires a non-empty workspace id");
    EXPECT_FALSE(load_project_document_head(*repo_, project_a, DocumentKind::ProjectSettings).value());

    commits(2);
    auto head = load_project_document_head(*repo_, project_a, DocumentKind::Timeline).value();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->revision, RevisionNumber{2});
    // A current-state row that lags takes the full load, which repairs it.
    run("UPDATE document_current_states SET revision_number = 1, content_hash = 'stale'");
    head = load_project_document_head(*repo_, project_a, DocumentKind::Timeline).value();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->revision, RevisionNumber{2});
    EXPECT_EQ(head->content_hash, state_content_hash({{"n", 2}}).value());
    EXPECT_EQ(sql("SELECT revision_number FROM document_current_states;"), "2\n");

    auto loaded = load_document(*repo_, timeline_).value();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->state, (nlohmann::json{{"n", 2}}));
    EXPECT_FALSE(load_document(*repo_, DocumentId::random()).value());

    // Listed by the time text of their first revision, then by id.
    std::vector<std::string> ids;
    for (const char* key : {"w-b", "w-a", "w-c"}) ids.push_back(seed(DocumentKind::CanvasWorkspace, key, {{"workspaceId", key}}).to_string());
    run("DELETE FROM document_current_states");
    auto list = list_project_documents(*repo_, project_a, DocumentKind::CanvasWorkspace).value();
    std::vector<std::string> keys;
    for (const auto& k : list) keys.push_back(k.logical_key + "=" + k.snapshot.state["workspaceId"].get<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"w-b=w-b", "w-a=w-a", "w-c=w-c"}));
    EXPECT_EQ(sql("SELECT count(*) FROM document_current_states;"), "3\n");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_documents

// A document's state at its head: read from its current-state row, rebuilt
// from the latest checkpoint and the later patches when the row is missing,
// stale or damaged, and refused when the history has a hole.

#include "state/local_project_repository/current_state.hpp"

#include <gtest/gtest.h>

#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::state::local_project_repository::current_state {
namespace {

const char* const project = "11111111-1111-4111-8111-111111111111";
const char* const document_text = "22222222-2222-4222-8222-222222222222";

class CurrentStates : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = initialize_sqlite(scratch_.path());
        ASSERT_TRUE(opened) << opened.error().to_string();
        repo_ = *opened;
        run("INSERT INTO projects (id, display_name, created_at, modified_at) VALUES (?1, 'P', 't', 't')", project);
        run("INSERT INTO documents (id, project_id, kind, schema_version) VALUES (?1, ?2, 'timeline', 4)",
            document_text, project);
    }

    template <class... Args>
    void run(const char* sql, const Args&... args) {
        auto r = repo_->with_connection([&](const sqlite::Connection& c) { return c.execute(sql, args...); });
        ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
    }

    // Appends revision n: "full" with `state`, or "operation" with `patch`;
    // the head moves to it.
    void revision(int n, const char* kind, const char* state, const char* patch) {
        run("INSERT INTO revisions (id, document_id, revision_number, snapshot_json, snapshot_kind, state_patch_json, "
            "content_hash, request_hash, committed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'q', 't')",
            "r" + std::to_string(n), document_text, n, state, kind, patch, "hash-" + std::to_string(n));
        run("UPDATE documents SET head_revision_number = ?1, head_revision_id = ?2 WHERE id = ?3", n,
            "r" + std::to_string(n), document_text);
    }

    sqlite::Result<DocumentSnapshot> load(std::uint64_t head, std::uint32_t schema = 4) {
        return repo_->with_connection([&](const sqlite::Connection& c) {
            return load_current_snapshot(c, document_, schema, RevisionNumber{head});
        });
    }

    std::string row() {
        std::string out;
        (void)repo_->with_connection([&](const sqlite::Connection& c) -> sqlite::Result<> {
            auto s = c.prepare("SELECT revision_number, state_json, content_hash FROM document_current_states");
            if (s && s->step().value_or(false)) {
                out = std::to_string(s->int64(0)) + "|" + s->text(1) + "|" + s->text(2);
            }
            return {};
        });
        return out;
    }

    tavik::test::ScratchDir scratch_{"current-state"};
    std::shared_ptr<SqliteProjectRepository> repo_;
    DocumentId document_ = DocumentId::parse(document_text).value();
};

TEST_F(CurrentStates, RebuiltFromCheckpointAndPatchesThenRead) {
    revision(0, "full", R"({"a":1})", "[]");
    revision(1, "operation", "null", R"([{"op":"add","path":"/b","value":2}])");
    revision(2, "operation", "null", R"([{"op":"replace","path":"/a","value":3}])");
    auto loaded = load(2);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->state, nlohmann::json::parse(R"({"a":3,"b":2})"));
    EXPECT_EQ(loaded->content_hash, "hash-2");
    EXPECT_EQ(row(), R"(2|{"a":3,"b":2}|hash-2)");

    // A stale row (behind the head) and a damaged one are rebuilt alike.
    revision(3, "operation", "null", R"([{"op":"remove","path":"/b"}])");
    loaded = load(3);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(row(), R"(3|{"a":3}|hash-3)");
    run("UPDATE document_current_states SET state_json = '{not json'");
    ASSERT_TRUE(load(3));
    EXPECT_EQ(row(), R"(3|{"a":3}|hash-3)");

    // A caller behind the head gets the real head and schema version.
    run("UPDATE documents SET schema_version = 5");
    loaded = load(1, 4);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->revision, RevisionNumber{3});
    EXPECT_EQ(loaded->schema_version, 5u);
}

TEST_F(CurrentStates, HistoriesThatCannotRebuild) {
    const auto failure = [&](std::uint64_t head) {
        auto loaded = load(head);
        return loaded ? std::string("ok") : loaded.error().to_string();
    };
    // Operation revisions alone, without a checkpoint.
    revision(0, "operation", "null", "[]");
    EXPECT_EQ(failure(0), "project repository integrity check failed: document " + std::string(document_text) +
                              " has neither current state nor recoverable revision history");
    revision(1, "full", R"({"a":1})", "[]");
    // A patch that removes what the state lacks.
    revision(2, "operation", "null", R"([{"op":"remove","path":"/zzz"}])");
    EXPECT_NE(failure(2).find("project repository integrity check failed: document operation patch cannot replay: "),
              std::string::npos);
    // A hole between the checkpoint and the head is an integrity failure,
    // not a state built from the patches that happen to exist.
    revision(4, "full", R"({"a":4})", "[]");
    revision(6, "operation", "null", R"([{"op":"add","path":"/b","value":1}])");
    EXPECT_EQ(failure(6), "project repository integrity check failed: document " + std::string(document_text) +
                              " has no revision 5 between its checkpoint 4 and revision 6");
    EXPECT_EQ(row(), "");
}

TEST_F(CurrentStates, NegativeRowNumberMatchesHeadZero) {
    revision(0, "full", R"({"a":1})", "[]");
    run("INSERT INTO document_current_states VALUES (?1, -1, '{\"kept\":true}', 'h', 't')", document_text);
    auto loaded = load(0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->state, nlohmann::json::parse(R"({"kept":true})"));
}

}  // namespace
}  // namespace tavik::state::local_project_repository::current_state

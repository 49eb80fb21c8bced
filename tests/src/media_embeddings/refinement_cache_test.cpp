// The refinement job queue: every operation as a row before and a row after,
// read and laid down with the sqlite3 program as an outside hand; pruning,
// the queue limit, the claim order and the receipt's length limit.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "media_embeddings/refinement_cache.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::media_embeddings::refinement_cache {
namespace {

namespace fs = std::filesystem;
using refinement_contract::Receipt;
using refinement_contract::Request;

Request request(const std::string& query = "dog") {
    Request r;
    r.query = query;
    r.scope = {std::nullopt, "2026-12-31T10:00:00+00:00"};
    r.candidates = {{0, "0a6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e", "ab12", 1, 0, 30, "a dog barks"}};
    return r;
}

Receipt receipt_for(const Request& r) {
    return Receipt{*r.id(), {{0, refinement_contract::relevance(2.0, 1.0), 2.0, 1.0}}, 0, false, true};
}

class RefinementQueue : public ::testing::Test {
protected:
    fs::path folder() const { return scratch_.path() / "index"; }
    std::string sql(const std::string& statement) const {
        return test::sqlite_cli(folder() / FILE_NAME, statement).value_or("?");
    }
    // The schema, as any writer leaves it.
    void create() { ASSERT_TRUE(claim(folder())); }
    void row(const std::string& id, const std::string& text, const std::string& state, std::int64_t attempt,
             const std::string& response, std::int64_t touched) {
        sql("INSERT INTO jobs(id,request,state,attempt,response,touched) VALUES('" + id + "','" + text + "','" + state +
            "'," + std::to_string(attempt) + "," + (response.empty() ? "NULL" : "'" + response + "'") + "," +
            std::to_string(touched) + ");");
    }

    test::ScratchDir scratch_{"refinement-queue"};
};

// One job's row before and after each operation; `touched` is "old" when it
// kept the value laid down and "now" when the operation stamped it.
TEST_F(RefinementQueue, EachOperationMovesTheRowAsItsTableSays) {
    const Request r = request();
    const std::string id = *r.id();
    const std::string text = *r.encoded();
    const std::string receipt = *receipt_for(r).text();
    const Lease current{id, r, 3};
    const Lease stale{id, r, 2};
    struct Case {
        const char* name;
        const char* before;  // state; nullptr: no row
        std::int64_t attempt;
        bool with_response;
        std::function<std::string(const fs::path&)> operation;
        std::string answer;
        std::string after;  // state|attempt|response set|touched
    };
    auto show = [](auto e) { return e ? std::string(*e ? "true" : "false") : "error: " + e.error().debug(); };
    auto unit = [](auto e) { return e ? std::string("done") : "error: " + e.error().debug(); };
    const Case cases[] = {
        {"enqueue new", nullptr, 0, false, [&](const fs::path& f) { return show(enqueue(f, r)); }, "true",
         "queued|0|0|now"},
        {"enqueue after failure", "failed", 3, true, [&](const fs::path& f) { return show(enqueue(f, r)); }, "true",
         "queued|3|0|now"},
        {"enqueue while queued", "queued", 3, false, [&](const fs::path& f) { return show(enqueue(f, r)); }, "false",
         "queued|3|0|old"},
        {"enqueue while running", "running", 3, false, [&](const fs::path& f) { return show(enqueue(f, r)); },
         "false", "running|3|0|old"},
        {"enqueue when complete", "complete", 3, true, [&](const fs::path& f) { return show(enqueue(f, r)); },
         "false", "complete|3|1|old"},
        {"claim", "queued", 2, false,
         [&](const fs::path& f) {
             auto l = claim(f);
             return l && *l ? std::to_string((*l)->attempt) + " " + ((*l)->request == r ? "same" : "other") : "none";
         },
         "3 same", "running|3|0|now"},
        {"recover", "running", 3, false, [&](const fs::path& f) { return unit(recover(f)); }, "done",
         "queued|4|0|old"},
        {"release to the queue", "running", 3, false, [&](const fs::path& f) { return unit(release(f, current, true)); },
         "done", "queued|3|0|old"},
        {"release given up", "running", 3, false, [&](const fs::path& f) { return unit(release(f, current, false)); },
         "done", "failed|3|0|now"},
        {"release under a stale lease", "running", 3, false,
         [&](const fs::path& f) { return unit(release(f, stale, false)); }, "done", "running|3|0|old"},
        {"complete", "running", 3, false,
         [&](const fs::path& f) { return show(complete(f, current, receipt_for(r))); }, "true", "complete|3|1|now"},
        {"complete under a stale lease", "running", 3, false,
         [&](const fs::path& f) { return show(complete(f, stale, receipt_for(r))); }, "false", "running|3|0|old"},
        {"complete after a cancellation", "failed", 3, false,
         [&](const fs::path& f) { return show(complete(f, current, receipt_for(r))); }, "false", "failed|3|0|old"},
        {"cancel queued", "queued", 3, false, [&](const fs::path& f) { return unit(cancel(f, r)); }, "done",
         "failed|4|0|now"},
        {"cancel running", "running", 3, false, [&](const fs::path& f) { return unit(cancel(f, r)); }, "done",
         "failed|4|0|now"},
        {"cancel complete", "complete", 3, true, [&](const fs::path& f) { return unit(cancel(f, r)); }, "done",
         "complete|3|1|old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        create();
        if (c.before != nullptr) row(id, text, c.before, c.attempt, c.with_response ? receipt : "", 1000);
        EXPECT_EQ(c.operation(folder()), c.answer);
        EXPECT_EQ(sql("SELECT state||'|'||attempt||'|'||(response IS NOT NULL)||'|'||"
                      "CASE WHEN touched=1000 THEN 'old' ELSE 'now' END FROM jobs WHERE id='" + id + "';"),
                  c.after + "\n");
    }
}

TEST_F(RefinementQueue, ALeaseTakenBeforeACancelOrARestartChangesNothing) {
    const Request r = request();
    ASSERT_EQ(enqueue(folder(), r), true);
    auto lease = claim(folder());
    ASSERT_TRUE(lease && *lease);
    ASSERT_TRUE(cancel(folder(), r));
    EXPECT_EQ(complete(folder(), **lease, receipt_for(r)), false);
    EXPECT_EQ(sql("SELECT state, attempt FROM jobs;"), "failed|2\n");

    // Queued again, claimed, then the application restarts.
    ASSERT_EQ(enqueue(folder(), r), true);
    lease = claim(folder());
    ASSERT_TRUE(lease && *lease);
    EXPECT_EQ((*lease)->attempt, 3);
    ASSERT_TRUE(recover(folder()));
    ASSERT_TRUE(release(folder(), **lease, false));
    EXPECT_EQ(sql("SELECT state, attempt FROM jobs;"), "queued|4\n");
    // The new run's lease completes, and a search then finds the receipt.
    EXPECT_FALSE(completed(folder(), r));
    lease = claim(folder());
    ASSERT_TRUE(lease && *lease);
    EXPECT_EQ(complete(folder(), **lease, receipt_for(r)), true);
    EXPECT_EQ(completed(folder(), r), receipt_for(r));
    EXPECT_EQ(state(folder(), r), "complete");
}

TEST_F(RefinementQueue, LookupsOnNothingAnswerNothingAndClaimCreatesTheFile) {
    EXPECT_FALSE(completed(folder(), request()));
    EXPECT_FALSE(state(folder(), request()));
    ASSERT_TRUE(recover(folder()));
    EXPECT_FALSE(fs::exists(folder() / FILE_NAME));  // recovery never creates it
    auto none = claim(folder());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(fs::exists(folder() / FILE_NAME));
    EXPECT_EQ(sql("PRAGMA journal_mode;"), "wal\n");
    EXPECT_FALSE(state(folder(), request()));
}

TEST_F(RefinementQueue, PrunesTheOldestFinishedRowAndRefusesAFullQueue) {
    create();
    // 255 queued rows and one failed and one complete one, all older than now.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<254) "
        "INSERT INTO jobs(id,request,state,touched) SELECT printf('q%03d',i),'{}','queued',100+i FROM n;");
    sql("INSERT INTO jobs(id,request,state,touched) VALUES('old-done','{}','complete',50),('new-done','{}','failed',60);");
    ASSERT_EQ(sql("SELECT COUNT(*) FROM jobs;"), "256\n");
    ASSERT_EQ(enqueue(folder(), request("first")), true);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM jobs;"), "256\n");
    EXPECT_EQ(sql("SELECT id FROM jobs WHERE state IN ('complete','failed');"), "new-done\n");
    ASSERT_EQ(enqueue(folder(), request("second")), true);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM jobs WHERE state='queued';"), "256\n");
    // Nothing finished is left to make room.
    auto full = enqueue(folder(), request("third"));
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_invalid("Refinement queue is full"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM jobs;"), "256\n");
}

TEST_F(RefinementQueue, ClaimsTheNewestStampAndRefusesARowThatIsNotItsRequest) {
    create();
    const Request a = request("a"), b = request("b"), c = request("c");
    row(*a.id(), *a.encoded(), "queued", 0, "", 500);
    row(*b.id(), *b.encoded(), "queued", 0, "", 700);
    row(*c.id(), *c.encoded(), "queued", 0, "", 700);  // same stamp, inserted later
    auto first = claim(folder());
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->request, c);
    auto second = claim(folder());
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->request, b);

    // A row whose text is another request than its id names.
    sql("UPDATE jobs SET request='" + *b.encoded() + "', touched=900 WHERE id='" + *a.id() + "';");
    auto refused = claim(folder());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_invalid("Invalid persisted refinement identity"));
    sql("UPDATE jobs SET request='{', touched=900 WHERE id='" + *a.id() + "';");
    EXPECT_FALSE(claim(folder()));
    EXPECT_EQ(sql("SELECT state FROM jobs WHERE id='" + *a.id() + "';"), "queued\n");
    // A lease whose request is not its id writes nothing.
    auto changed = complete(folder(), Lease{*a.id(), b, 1}, receipt_for(b));
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().is_invalid("Changed refinement lease identity"));
    // The attempt counter at its end.
    sql("UPDATE jobs SET request='" + *a.encoded() + "', attempt=9223372036854775807 WHERE id='" + *a.id() + "';");
    auto overflow = claim(folder());
    ASSERT_FALSE(overflow);
    EXPECT_TRUE(overflow.error().is_invalid("Refinement lease overflow"));
}

TEST_F(RefinementQueue, AReceiptPastItsLengthLimitIsAbsent) {
    create();
    const Request r = request();
    std::string text = *receipt_for(r).text();
    row(*r.id(), *r.encoded(), "complete", 1, text, 1000);
    EXPECT_EQ(completed(folder(), r), receipt_for(r));
    // Padded with blanks to 16,385 characters: still valid JSON, too long.
    text.insert(text.size() - 1, std::string(16385 - text.size(), ' '));
    sql("UPDATE jobs SET response='" + text + "';");
    EXPECT_FALSE(completed(folder(), r));
    text.erase(text.size() - 2, 1);
    sql("UPDATE jobs SET response='" + text + "';");
    EXPECT_EQ(completed(folder(), r), receipt_for(r));
}

}  // namespace
}  // namespace tavik::media_embeddings::refinement_cache

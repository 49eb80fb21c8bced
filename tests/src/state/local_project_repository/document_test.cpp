// Document commits: retries by request hash, head checks, the checkpoint
// rule, the committed-state memo, the catalogue projections, patch chains
// replayed by an outside JSON Patch applier, and commits cut off by SIGKILL.

#include "state/local_project_repository/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "document_fixture.hpp"
#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document_committed_states.hpp"
#include "state/local_project_repository/revision_storage.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::state::local_project_repository::test_documents {
namespace {

using std::chrono::seconds;

class DocumentCommits : public DocumentFixture {
protected:
    RepositoryResult<CommitDocumentResult> send(const CommitDocumentRequest& r) { return commit_document(*repo_, r); }

    // "kind|parent is the previous revision|snapshot_json is null" of revision n.
    std::string stored(const DocumentId& d, int n) {
        return sql("SELECT r.snapshot_kind, r.parent_revision_id IS (SELECT id FROM revisions WHERE document_id = "
                   "r.document_id AND revision_number = r.revision_number - 1), r.snapshot_json = 'null' "
                   "FROM revisions r WHERE document_id = '" +
                   d.to_string() + "' AND revision_number = " + std::to_string(n) + ";");
    }

    // A document written row by row: a full revision 0 committed at `at`,
    // then `extra` rows (number, patch) as operation revisions; the head is
    // `head`, pointing at a revision only when one has that number.
    DocumentId manual(const std::string& at, const std::vector<std::pair<int, std::string>>& extra, int head,
                      bool with_current_state) {
        const auto d = DocumentId::random();
        const auto id = d.to_string();
        // Kinds are one per project, so each manual document gets a project.
        const auto project = ProjectId::random().to_string();
        run("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES (?1, 'M', 't', 't')", project);
        run("INSERT INTO documents(id, project_id, kind, schema_version) VALUES (?1, ?2, 'project-settings', 1)", id,
            project);
        run("INSERT INTO revisions(id, document_id, revision_number, snapshot_json, content_hash, request_hash, "
            "committed_at) VALUES (?1, ?2, 0, '{\"n\":0}', 'h0', 'q', ?3)",
            id + "-r0", id, at);
        for (const auto& [n, patch] : extra) {
            run("INSERT INTO revisions(id, document_id, revision_number, snapshot_json, snapshot_kind, "
                "state_patch_json, content_hash, request_hash, committed_at) "
                "VALUES (?1, ?2, ?3, 'null', 'operation', ?4, ?5, 'q', ?6)",
                id + "-r" + std::to_string(n), id, n, patch, "h" + std::to_string(n), at);
        }
        const bool head_row = head == 0 || std::any_of(extra.begin(), extra.end(), [&](auto& e) { return e.first == head; });
        run("UPDATE documents SET head_revision_number = ?1, head_revision_id = ?2 WHERE id = ?3", head,
            head_row ? std::optional<std::string>(id + "-r" + std::to_string(head)) : std::nullopt, id);
        if (with_current_state) {
            run("INSERT INTO document_current_states(document_id, revision_number, state_json, content_hash, "
                "updated_at) VALUES (?1, ?2, '{\"n\":0}', 'h', 't')",
                id, head);
        }
        return d;
    }
};

TEST(CheckpointRule, Boundaries) {
    const std::size_t mib = 1'048'576;
    const struct {
        std::uint64_t revision;
        bool head_row;
        std::optional<seconds> since;
        std::size_t patch;
        std::size_t state;
        bool full;
    } cases[] = {
        {50, true, seconds(1), 10, 100, true},
        {150, true, seconds(1), 10, 100, true},
        {51, true, seconds(1), 10, 100, false},
        {7, false, seconds(1), 10, 100, true},
        {7, true, std::nullopt, 10, 100, true},
        {7, true, seconds(899), mib - 1, mib, false},
        {7, true, seconds(899), mib, mib, true},
        {7, true, seconds(1), 2 * mib - 1, 4 * mib + 1, false},
        {7, true, seconds(1), 2 * mib, 4 * mib + 1, true},
        {7, true, seconds(900), 10, 100, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_checkpoint({RevisionNumber{c.revision}, c.head_row, c.since, c.patch, c.state}), c.full)
            << c.revision << " " << c.patch << "/" << c.state;
    }
}

TEST_F(DocumentCommits, RetriesConflictsAndTheHead) {
    auto first = commit(timeline_, 0, {{"tracks", {1}}});
    first.operations[0].payload = {{"kind", "edit"}, {"text", "abc"}};
    EXPECT_EQ(outcome(send(first)), "created 1");
    EXPECT_EQ(stored(timeline_, 1), "operation|1|1\n");
    EXPECT_EQ(outcome(send(first)), "replayed 1");
    EXPECT_EQ(outcome(send(commit(timeline_, 1, {{"tracks", {1, 2}}}))), "created 2");
    EXPECT_EQ(outcome(send(first)), "replayed 1");  // also after the head moved

    const std::string conflict = "commit " + first.commit_id.to_string() + " was retried with different content";
    auto payload = first;
    payload.operations[0].payload["text"] = "abd";
    auto hash = first;
    hash.content_hash += "0";
    auto bindings = first;
    bindings.path_bindings = std::vector<ProjectPathBinding>{{"media", "/m", "folder"}};
    auto elsewhere = first;
    elsewhere.document_id = seed(DocumentKind::ProjectSettings, "", {});
    elsewhere.operations[0].document_id = elsewhere.document_id;
    for (const auto* changed : {&payload, &hash, &bindings, &elsewhere}) EXPECT_EQ(outcome(send(*changed)), conflict);

    EXPECT_EQ(outcome(send(commit(timeline_, 1, {}))),
              "document revision conflict: expected RevisionNumber(1), actual RevisionNumber(2)");
    auto none = commit(timeline_, 2, {});
    none.operations.clear();
    EXPECT_EQ(outcome(send(none)), "invalid document operation: a commit must contain at least one operation");
    EXPECT_EQ(sql("SELECT count(*), max(revision_number) FROM revisions WHERE document_id = '" +
                  timeline_.to_string() + "';"),
              "3|2\n");
}

// Commits made inside one `write` are savepoints of it: they last only if
// that transaction commits, and a step that fails takes back its own writes
// and nothing else (a save's settings, timeline and assets are made so).
TEST_F(DocumentCommits, CommitsInsideOneWriteLastOnlyWithIt) {
    const DocumentId settings = seed(DocumentKind::ProjectSettings, "", {});
    const auto heads = [&] {
        return sql("SELECT count(*) FROM revisions WHERE document_id IN ('" + timeline_.to_string() + "', '" +
                   settings.to_string() + "') AND revision_number > 0;");
    };
    struct Case {
        const char* label;
        bool outer_fails;   // the body fails after both commits
        bool second_bad;    // the second commit is refused
        const char* kept;   // revisions past the seeds afterwards
    };
    const Case cases[] = {
        {"both commit", false, false, "2\n"},
        {"the outer step fails after both", true, false, "0\n"},
        {"the second is refused, the body goes on", false, true, "1\n"},
    };
    std::uint64_t base = 0;
    for (const Case& c : cases) {
        const std::string before = heads();
        auto written = repo_->write([&](const sqlite::Connection&) -> sqlite::Result<> {
            auto first = send(commit(timeline_, base, {{"tracks", {base + 1}}}));
            if (!first) return std::unexpected(first.error());
            auto request = commit(settings, c.second_bad ? 99 : base, {{"n", base + 1}});
            auto second = send(request);
            if (!c.second_bad && !second) return std::unexpected(second.error());
            if (c.outer_fails) return std::unexpected(RepositoryError(repository_error::InvalidOperation{"later step"}));
            return {};
        });
        EXPECT_EQ(written.has_value(), !c.outer_fails) << c.label;
        const int grown = std::stoi(heads()) - std::stoi(before);
        EXPECT_EQ(std::to_string(grown) + "\n", c.kept) << c.label;
        // The connection is out of every transaction again.
        EXPECT_TRUE(repo_->with_connection([](const sqlite::Connection& conn) -> sqlite::Result<bool> {
            return conn.autocommit();
        }).value_or(false)) << c.label;
        if (!c.outer_fails) ++base;
        if (!c.outer_fails && c.second_bad) {
            // Only the timeline moved: the settings stay one behind.
            EXPECT_EQ(outcome(send(commit(settings, base - 1, {{"n", base}}))), "created " + std::to_string(base)) << c.label;
        }
    }
}

TEST_F(DocumentCommits, OperationRules) {
    auto base = commit(timeline_, 0, {{"a", 1}});
    ASSERT_EQ(outcome(send(base)), "created 1");

    // Undoing an operation placed earlier in the same commit.
    auto undo = commit(timeline_, 1, {{"a", 2}});
    undo.operations.push_back(op(timeline_, 1));
    undo.operations[1].undo_of = undo.operations[0].operation_id;
    EXPECT_EQ(outcome(send(undo)), "created 2");

    const auto other = seed(DocumentKind::ProjectSettings, "", {});
    auto foreign = commit(other, 0, {{"b", 1}});
    ASSERT_EQ(outcome(send(foreign)), "created 1");
    auto bad_undo = commit(timeline_, 2, {{"a", 3}});
    bad_undo.operations[0].undo_of = foreign.operations[0].operation_id;
    EXPECT_EQ(outcome(send(bad_undo)), "invalid document operation: undo target must exist in the same document");

    auto twice = commit(timeline_, 2, {{"a", 3}});
    twice.operations.push_back(twice.operations[0]);
    EXPECT_EQ(outcome(send(twice)), "SQLite project repository failed: UNIQUE constraint failed: operations.id");

    // A reused operation id together with a stale head: each entry point
    // reports its own first check.
    auto both = commit(timeline_, 1, {{"a", 3}});
    both.operations[0].operation_id = base.operations[0].operation_id;
    EXPECT_EQ(outcome(send(both)),
              "invalid document operation: operation id is already committed under a different commit id");
    auto in_tx = repo_->write([&](const sqlite::Connection& c) {
        return commit_document_in_transaction(c, both, project_a.to_string());
    });
    EXPECT_EQ(outcome(in_tx), "document revision conflict: expected RevisionNumber(1), actual RevisionNumber(2)");
    EXPECT_EQ(sql("SELECT max(revision_number) FROM revisions WHERE document_id = '" + timeline_.to_string() + "';"),
              "2\n");
}

TEST_F(DocumentCommits, CheckpointTriggers) {
    // Every fiftieth revision is whole, whatever its patch.
    for (int n = 1; n <= 51; ++n) ASSERT_EQ(outcome(send(commit(timeline_, n - 1, {{"n", n}}))), "created " + std::to_string(n));
    EXPECT_EQ(stored(timeline_, 49) + stored(timeline_, 50) + stored(timeline_, 51),
              "operation|1|1\nfull|1|0\noperation|1|1\n");

    // A patch of a mebibyte or more.
    EXPECT_EQ(outcome(send(commit(timeline_, 51, {{"n", std::string(1'100'000, 'x')}}))), "created 52");
    EXPECT_EQ(stored(timeline_, 52), "full|1|0\n");

    const auto now = std::chrono::system_clock::now();
    auto text_at = [](auto t) {
        std::string out;
        json::detail::append_rfc3339(out, std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
        return out;
    };
    const struct {
        const char* name;
        DocumentId document;
        std::uint64_t head;
        const char* expected;
    } cases[] = {
        {"recent checkpoint", manual(text_at(now - seconds(10)), {}, 0, true), 0, "operation|1|1\n"},
        {"old checkpoint", manual(text_at(now - seconds(7200)), {}, 0, true), 0, "full|1|0\n"},
        {"unreadable checkpoint time", manual("yesterday", {}, 0, true), 0, "full|1|0\n"},
        {"no row at the head", manual(text_at(now), {}, 3, true), 3, "full|1|0\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(outcome(send(commit(c.document, c.head, {{"n", 1}}))), "created " + std::to_string(c.head + 1))
            << c.name;
        EXPECT_EQ(stored(c.document, static_cast<int>(c.head) + 1), c.expected) << c.name;
    }
    EXPECT_EQ(sql("SELECT parent_revision_id IS NULL FROM revisions WHERE document_id = '" +
                  cases[3].document.to_string() + "' AND revision_number = 4;"),
              "1\n");
}

TEST_F(DocumentCommits, AGapInTheChainIsAnIntegrityFailure) {
    const auto at = sqlite::now_text();
    const auto d = manual(at, {{1, R"([{"op":"replace","path":"/n","value":1}])"},
                               {3, R"([{"op":"replace","path":"/n","value":3}])"}},
                          3, false);
    const auto result = outcome(send(commit(d, 3, {{"n", 4}})));
    EXPECT_EQ(result, "project repository integrity check failed: document " + d.to_string() +
                          " has no revision 2 between its checkpoint 0 and revision 3");
    EXPECT_EQ(sql("SELECT max(revision_number) FROM revisions WHERE document_id = '" + d.to_string() + "';"), "3\n");
}

TEST_F(DocumentCommits, TheMemoServesOnlyAStateStillAtTheHead) {
    std::vector<DocumentId> docs{timeline_};
    for (auto kind : {DocumentKind::ProjectSettings, DocumentKind::Canvas}) docs.push_back(seed(kind, "", {}));
    for (const char* key : {"w1", "w2"}) docs.push_back(seed(DocumentKind::CanvasWorkspace, key, {{"workspaceId", key}}));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        nlohmann::json state = docs[i] == timeline_ ? nlohmann::json{{"a", 1}} : nlohmann::json{};
        if (i >= 3) state["workspaceId"] = i == 3 ? "w1" : "w2";
        ASSERT_EQ(outcome(send(commit(docs[i], 0, state))), "created 1");
    }
    EXPECT_EQ(repo_->committed_states().documents(), std::vector<DocumentId>(docs.begin() + 1, docs.end()));

    // The timeline's entry is gone; its row is rewritten behind a fresh entry.
    ASSERT_EQ(outcome(send(commit(timeline_, 1, {{"a", 1}, {"b", 1}}))), "created 2");
    run("UPDATE document_current_states SET state_json = '{\"z\":1}', content_hash = 'other' WHERE document_id = ?1",
        timeline_.to_string());
    ASSERT_EQ(outcome(send(commit(timeline_, 2, {{"a", 1}, {"b", 1}, {"c", 1}}))), "created 3");
    // Diffed against the row's state, not the memo's.
    EXPECT_EQ(sql("SELECT state_patch_json LIKE '%\"/z\"%' FROM revisions WHERE document_id = '" +
                  timeline_.to_string() + "' AND revision_number = 3;"),
              "1\n");
}

TEST_F(DocumentCommits, Projections) {
    const auto project = project_a.to_string();
    for (const char* key : {"old", "Published-File:x", "published-file:y"}) {
        run("INSERT INTO project_path_bindings(project_id, binding_key, locator, kind) VALUES (?1, ?2, '/p', 'f')",
            project, key);
    }
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001", b = "aaaaaaaa-0000-4000-8000-000000000002",
                      c = "aaaaaaaa-0000-4000-8000-000000000003";
    for (const auto& id : {a, b, c}) {
        run("INSERT INTO assets(id, project_id, metadata_json) VALUES (?1, ?2, '{\"old\":true}')", id, project);
        run("INSERT INTO asset_locations(asset_id, project_id, locator, kind, availability) "
            "VALUES (?1, ?2, '/old', 'filesystem', 'available')",
            id, project);
    }
    auto asset = [](const std::string& id, const char* locator) {
        return LegacyImportAsset{utils::Uuid::parse(id).value(), {{"name", id.substr(35)}},
                                 {{locator, "filesystem", "available", "project", "m/x.mov", std::nullopt}}};
    };
    auto r1 = commit(timeline_, 0, {{"clips", nlohmann::json::array({nlohmann::json{{"media_ref", c}}})}});
    r1.path_bindings = std::vector<ProjectPathBinding>{{"new", "/n", "folder"}};
    r1.assets = AssetProjection{AssetProjectionMode::Replace, {asset(a, "/a"), asset(b, "/b")}};
    log::Capture logged;
    ASSERT_EQ(outcome(send(r1)), "created 1");
    const auto warned = logged.with_message("asset projection omitted assets the Timeline still uses; kept them");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("missing"), "1");
    EXPECT_EQ(sql("SELECT group_concat(binding_key, ',') FROM (SELECT binding_key FROM project_path_bindings "
                  "ORDER BY binding_key);"),
              "Published-File:x,new,published-file:y\n");
    EXPECT_EQ(sql("SELECT substr(a.id, 36), a.metadata_json, l.locator, l.last_seen_at IS r.committed_at, "
                  "l.storage_root, l.file_key IS NULL FROM assets a JOIN asset_locations l ON l.asset_id = a.id, "
                  "revisions r WHERE r.id = '" +
                  r1.commit_id.to_string() + "' ORDER BY a.id;"),
              "1|{\"name\":\"1\"}|/a|1|project|1\n2|{\"name\":\"2\"}|/b|1|project|1\n"
              "3|{\"old\":true}|/old|0||1\n");

    // Without bindings they stay; a state that no longer uses C lets it go.
    auto r2 = commit(timeline_, 1, {{"clips", nlohmann::json::array()}});
    r2.assets = AssetProjection{AssetProjectionMode::Replace, {asset(a, "/a"), asset(b, "/b")}};
    ASSERT_EQ(outcome(send(r2)), "created 2");
    EXPECT_EQ(sql("SELECT count(*) FROM project_path_bindings;"), "3\n");
    EXPECT_EQ(sql("SELECT group_concat(substr(asset_id, 36)) FROM asset_locations;"), "1,2\n");

    // Merge touches only what it lists.
    auto r3 = commit(timeline_, 2, {});
    r3.assets = AssetProjection{AssetProjectionMode::Merge, {asset(a, "/a2")}};
    r3.project_metadata = CommitProjectMetadata{"Renamed", json::UtcDateTime(seconds(1'700'000'000))};
    ASSERT_EQ(outcome(send(r3)), "created 3");
    EXPECT_EQ(sql("SELECT group_concat(locator) FROM (SELECT locator FROM asset_locations ORDER BY asset_id);"),
              "/a2,/b\n");
    EXPECT_EQ(sql("SELECT display_name, modified_at FROM projects WHERE id = '" + project + "';"),
              "Renamed|2023-11-14T22:13:20+00:00\n");

    // Metadata for a project without a row fails the whole commit.
    auto r4 = commit(timeline_, 3, {{"x", 1}});
    r4.project_metadata = CommitProjectMetadata{"Ghost", json::UtcDateTime(seconds(1))};
    auto ghost = repo_->write([&](const sqlite::Connection& conn) {
        return commit_document_in_transaction(conn, r4, ProjectId::random().to_string());
    });
    EXPECT_EQ(outcome(ghost), "project repository integrity check failed: document revision has no owning project record");
    EXPECT_EQ(sql("SELECT head_revision_number FROM documents WHERE id = '" + timeline_.to_string() + "';"), "3\n");
}

TEST_F(DocumentCommits, RequestHashMatchesJqAndB3sum) {
    auto r = commit(timeline_, 0, {{"z", "tab\there \x01 \u00e9"}, {"a", {{"y", 1.5}, {"b", nullptr}}}});
    r.commit_id = RevisionId::parse("11111111-1111-4111-8111-111111111111").value();
    r.document_id = DocumentId::parse("22222222-2222-4222-8222-222222222222").value();
    r.content_hash = "c0ffee";
    r.operations[0].operation_id = utils::Uuid::parse("33333333-3333-4333-8333-333333333333").value();
    r.operations[0].document_id = r.document_id;
    r.operations[0].group_id = utils::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
    r.operations[0].payload = {{"kind", "edit"}, {"path", "a/b"}};
    r.assets = AssetProjection{AssetProjectionMode::Replace,
                               {{utils::Uuid::parse("55555555-5555-4555-8555-555555555555").value(),
                                 {{"w", 2}, {"h", 1}},
                                 {{"/m/x.mov", "filesystem", "available", std::nullopt, std::nullopt, "k1"}}}}};
    r.path_bindings = std::vector<ProjectPathBinding>{{"media", "/m", "folder"}};
    r.project_metadata = CommitProjectMetadata{"Name", json::UtcDateTime(seconds(1'700'000'000)) +
                                                           std::chrono::milliseconds(500)};
    // The same request written by hand, keys in no order, with white space.
    const std::string by_hand = R"({
      "snapshot": {"z": "tab\there \u0001 é", "a": {"y": 1.5, "b": null}},
      "project_metadata": {"modified_at": "2023-11-14T22:13:20.500Z", "display_name": "Name"},
      "path_bindings": [{"locator": "/m", "key": "media", "kind": "folder"}],
      "operations": [{"undo_of": null, "payload": {"path": "a/b", "kind": "edit"},
        "operation_id": "33333333-3333-4333-8333-333333333333",
        "group_id": "44444444-4444-4444-8444-444444444444",
        "document_id": "22222222-2222-4222-8222-222222222222", "client_created_at": "2023-11-14T22:13:20Z",
        "base_revision": 0, "actor": {"kind": "user", "id": "user-1", "device_id": "device-1"}}],
      "expected_revision": 0,
      "document_id": "22222222-2222-4222-8222-222222222222",
      "content_hash": "c0ffee",
      "commit_id": "11111111-1111-4111-8111-111111111111",
      "assets": {"mode": "replace", "assets": [{"metadata": {"w": 2, "h": 1},
        "locations": [{"storage_root": null, "relative_path": null, "locator": "/m/x.mov", "kind": "filesystem",
                       "file_key": "k1", "availability": "available"}],
        "asset_id": "55555555-5555-4555-8555-555555555555"}]}
    })";
    const auto file = scratch_.path() / "request.json";
    std::ofstream(file) << by_hand;
    const auto oracle = tavik::test::shell_output("jq -S -c -j . " + tavik::test::shell_quote(file.string()) +
                                                  " | b3sum --no-names");
    ASSERT_TRUE(oracle);
    EXPECT_EQ(request_hash(r).value() + "\n", *oracle);
}

// Replays every stored chain from its checkpoint with python3-jsonpatch and
// compares each revision with the state that was committed.
TEST_F(DocumentCommits, PatchChainsReplayOutside) {
    nlohmann::json expected = nlohmann::json::object();
    nlohmann::json state = {{"tracks", nlohmann::json::array()}};
    expected["0"] = state;
    for (int n = 1; n <= 120; ++n) {
        auto& tracks = state["tracks"];
        if (n % 7 == 0 && !tracks.empty()) {
            tracks.erase(tracks.begin());
        } else {
            tracks.push_back({{"id", n}, {"name", "clip/" + std::to_string(n) + "~"}});
        }
        state["meta"]["a/b~c"] = n % 3 == 0 ? nlohmann::json(nullptr) : nlohmann::json(n);
        if (n % 11 == 0) state.erase("meta");
        if (n == 60) state["big"] = std::string(1'200'000, 'b');
        if (n == 61) state.erase("big");
        ASSERT_EQ(outcome(send(commit(timeline_, n - 1, state))), "created " + std::to_string(n));
        expected[std::to_string(n)] = state;
    }
    const auto states = scratch_.path() / "expected.json";
    std::ofstream(states) << expected.dump();
    const auto script = scratch_.path() / "replay.py";
    std::ofstream(script) << R"(import json, sqlite3, sys
import jsonpatch
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
doc, expected = sys.argv[2], json.load(open(sys.argv[3]))
rows = db.execute("SELECT revision_number, snapshot_kind, snapshot_json, state_patch_json FROM revisions "
                  "WHERE document_id = ? ORDER BY revision_number", (doc,)).fetchall()
checked = 0
for number, _, _, _ in rows:
    base = max(r for r in rows if r[0] <= number and r[1] == "full")
    state = json.loads(base[2])
    for r in rows:
        if base[0] < r[0] <= number:
            state = jsonpatch.apply_patch(state, json.loads(r[3]))
    if state != expected[str(number)]:
        sys.exit("revision %d differs" % number)
    checked += 1
head, current = db.execute("SELECT revision_number, state_json FROM document_current_states "
                           "WHERE document_id = ?", (doc,)).fetchone()
if json.loads(current) != expected[str(head)]:
    sys.exit("current state differs")
fulls = [r[0] for r in rows if r[1] == "full"]
print(checked, head, fulls)
)";
    const auto out = tavik::test::shell_output("python3 " + tavik::test::shell_quote(script.string()) + " " +
                                               tavik::test::shell_quote(database().string()) + " " +
                                               timeline_.to_string() + " " + tavik::test::shell_quote(states.string()) +
                                               " 2>&1");
    ASSERT_TRUE(out) << "replay failed";
    EXPECT_EQ(*out, "121 120 [0, 50, 60, 100]\n");
}

// A child commits in a loop until it is killed; whatever it left must be
// whole transactions whose heads, current states and chains agree.
TEST_F(DocumentCommits, SigkillLeavesWholeCommits) {
    repo_.reset();
    const pid_t child = ::fork();
    if (child == 0) {
        auto opened = initialize_sqlite(scratch_.path() / "data");
        if (!opened) ::_exit(2);
        auto repo = *opened;
        for (std::uint64_t n = 1;; ++n) {
            auto r = commit(timeline_, n - 1, {{"n", n}, {"pad", std::string(n % 5 * 1000, 'p')}});
            r.path_bindings = std::vector<ProjectPathBinding>{{"k" + std::to_string(n % 3), "/x", "folder"}};
            if (!commit_document(*repo, r)) ::_exit(3);
        }
    }
    ASSERT_GT(child, 0);
    auto head = [&] {
        return tavik::test::sqlite_cli(database(), "SELECT head_revision_number FROM documents WHERE id = '" +
                                                       timeline_.to_string() + "';")
            .value_or("0");
    };
    for (int i = 0; i < 3000 && std::stoll(head()) < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;

    open();
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sql("PRAGMA foreign_key_check;"), "");
    EXPECT_EQ(sql("SELECT d.head_revision_number = s.revision_number, d.head_revision_number = "
                  "(SELECT max(revision_number) FROM revisions WHERE document_id = d.id), "
                  "s.content_hash = (SELECT content_hash FROM revisions WHERE id = d.head_revision_id), "
                  "(SELECT count(*) FROM operations WHERE document_id = d.id) = d.head_revision_number "
                  "FROM documents d JOIN document_current_states s ON s.document_id = d.id WHERE d.id = '" +
                  timeline_.to_string() + "';"),
              "1|1|1|1\n");
    const auto n = std::stoll(head());
    EXPECT_GE(n, 40);
    auto rebuilt = repo_->with_connection([&](const sqlite::Connection& c) {
        return current_state::materialize_revision_state(c, timeline_, RevisionNumber{static_cast<std::uint64_t>(n)});
    });
    ASSERT_TRUE(rebuilt && *rebuilt) << (rebuilt ? "none" : rebuilt.error().to_string());
    EXPECT_EQ((**rebuilt)["n"], n);
    EXPECT_EQ(outcome(send(commit(timeline_, static_cast<std::uint64_t>(n), {{"after", true}}))),
              "created " + std::to_string(n + 1));
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_documents

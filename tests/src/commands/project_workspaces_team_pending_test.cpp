#include "commands/project_workspaces_team_pending.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project_workspaces_team_pending {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = TeamWorkspaceRefusal::Kind;

const AccountPair kMine{"acct-a", "http://127.0.0.1:9"};
const AccountPair kOther{"acct-b", "http://127.0.0.1:9"};

tavik::json::UtcDateTime at_second(int second) {
    return tavik::json::UtcDateTime(std::chrono::seconds(1'800'000'000 + second));
}

json workspace(const std::string& id, std::uint64_t revision, json document, std::optional<std::string> title = {}) {
    json out{{"workspace_id", id}, {"revision", revision}, {"document", std::move(document)}};
    if (title) out["title"] = *title;
    return out;
}

class TeamPendingFile : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"teampending"};
    fs::path file_ = scratch_.path() / "project-sync-team-workspaces-x.json";

    PendingEdits on_disk() {
        auto read = read_at(file_);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : PendingEdits{};
    }
};

TEST_F(TeamPendingFile, WithoutAFileNothingWaitsAndTheFirstKeepMakesIt) {
    const json cached = workspace("w1", 3, {{"a", 1}});
    EXPECT_EQ(overlay_at(file_, kMine, cached), cached);
    EXPECT_EQ(overlay_collection_at(file_, kMine, json::array({cached})), json::array({cached}));
    EXPECT_FALSE(is_waiting_at(file_, kMine, "w1"));
    EXPECT_FALSE(made_here_at(file_, kMine, "w1"));
    EXPECT_EQ(count_at(file_, kMine), 0u);

    auto kept = keep_at(file_, kMine, "w1", cached, 3, {{"a", 2}}, std::nullopt, at_second(1));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, (json{{"workspace_id", "w1"}, {"revision", 3}, {"document", {{"a", 2}}},
                           {"pending_on_device", true}}));
    const PendingEdits edits = on_disk();
    ASSERT_EQ(edits.workspaces.size(), 1u);
    EXPECT_EQ(edits.workspaces.at("w1").saves, 1u);
    EXPECT_EQ(count_at(file_, kMine), 1u);
    EXPECT_EQ(count_at(file_, kOther), 0u);
    // Compact JSON, keys in their written order.
    const std::string text = test::read_text(file_);
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_LT(text.find("\"workspaces\""), text.find("\"sentFrom\""));
    EXPECT_LT(text.find("\"accountId\""), text.find("\"savedAt\""));
}

TEST_F(TeamPendingFile, KeepFoldsSavesAndRefusesWhatItCannotPlace) {
    const json cached = workspace("w1", 5, {{"a", 1}});
    ASSERT_TRUE(keep_at(file_, kMine, "w1", cached, 5, {{"a", 2}}, std::nullopt, at_second(1)));
    // The same document again moves only the save time.
    ASSERT_TRUE(keep_at(file_, kMine, "w1", std::nullopt, 5, {{"a", 2}}, std::nullopt, at_second(2)));
    EXPECT_EQ(on_disk().workspaces.at("w1").saves, 1u);
    EXPECT_EQ(on_disk().workspaces.at("w1").saved_at, at_second(2));
    // A new title counts as a change; the title stays when a later save has none.
    ASSERT_TRUE(keep_at(file_, kMine, "w1", std::nullopt, 5, {{"a", 2}}, "Named", at_second(3)));
    auto folded = keep_at(file_, kMine, "w1", std::nullopt, 5, {{"a", 3}}, std::nullopt, at_second(4));
    ASSERT_TRUE(folded);
    EXPECT_EQ(on_disk().workspaces.at("w1").saves, 3u);
    EXPECT_EQ((*folded)["title"], "Named");
    EXPECT_EQ(count_at(file_, kMine), 3u);

    struct Case {
        const char* what;
        AccountPair pair;
        std::string id;
        std::optional<json> cached;
        std::uint64_t expected;
        std::string message;
    };
    const std::vector<Case> cases{
        {"stale revision", kMine, "w1", std::nullopt, 4,
         "Team Workspace changed before this save: expected revision 4, this device holds 5"},
        {"base without revision", kMine, "w2", json{{"workspace_id", "w2"}, {"document", nullptr}}, 2,
         "Team Workspace changed before this save: expected revision 2, this device holds 0"},
        {"nothing held", kMine, "w3", std::nullopt, 0, "Team Workspace is not on this device"},
        {"another account", kOther, "w1", cached, 5, "another account keeps this Team Workspace on this device"},
    };
    const std::string before = test::read_text(file_);
    for (const auto& c : cases) {
        auto kept = keep_at(file_, c.pair, c.id, c.cached, c.expected, {{"z", 1}}, std::nullopt, at_second(9));
        ASSERT_FALSE(kept) << c.what;
        EXPECT_EQ(kept.error(), c.message) << c.what;
    }
    EXPECT_EQ(test::read_text(file_), before);
}

TEST_F(TeamPendingFile, CreationsWaitOnceAndAreMadeIntoSaves) {
    const json made = workspace("w9", 0, {{"pages", json::array()}});
    const json body{{"workspace_id", "w9"}, {"title", "New"}};
    auto first = create_at(file_, kMine, made, body, at_second(1));
    ASSERT_TRUE(first) << first.error();
    const auto written = fs::last_write_time(file_);
    auto again = create_at(file_, kMine, made, body, at_second(2));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(fs::last_write_time(file_), written);
    EXPECT_EQ(create_at(file_, kOther, made, body, at_second(2)).error(),
              "another account keeps this Team Workspace on this device");
    EXPECT_EQ(create_at(file_, kMine, json{{"document", 1}}, body, at_second(2)).error(),
              "Team Workspace has no workspace ID");
    EXPECT_EQ(made_here_at(file_, kMine, "w9"), *first);
    EXPECT_FALSE(made_here_at(file_, kOther, "w9"));

    // Never changed and untitled: made means done.
    const json created = workspace("w9", 1, {{"pages", json::array()}, {"server", true}});
    auto nothing = made_at(file_, "w9", kMine, created);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_FALSE(fs::exists(file_));

    // Saved after it was kept: the save waits on, rebased on the created one.
    ASSERT_TRUE(create_at(file_, kMine, made, body, at_second(3)));
    ASSERT_TRUE(keep_at(file_, kMine, "w9", std::nullopt, 0, {{"pages", json::array({1})}}, std::nullopt, at_second(4)));
    auto still = made_at(file_, "w9", kMine, created);
    ASSERT_TRUE(still && *still);
    EXPECT_FALSE((*still)->create);
    EXPECT_EQ((*still)->base, created);
    EXPECT_EQ((*still)->document, (json{{"pages", json::array({1})}, {"server", true}}));
    EXPECT_EQ(on_disk().workspaces.at("w9"), **still);
}

TEST_F(TeamPendingFile, SettleKeepsLaterSavesAndTheSentRecord) {
    const json cached = workspace("w1", 2, {{"a", 1}, {"b", 1}});
    ASSERT_TRUE(keep_at(file_, kMine, "w1", cached, 2, {{"a", 2}, {"b", 1}}, std::nullopt, at_second(1)));
    ASSERT_TRUE(keep_at(file_, kMine, "w1", std::nullopt, 2, {{"a", 3}, {"b", 1}}, std::nullopt, at_second(2)));
    const PendingTeamEdit sent = on_disk().workspaces.at("w1");  // 2 saves on their way
    for (int more = 0; more < 3; ++more) {
        ASSERT_TRUE(keep_at(file_, kMine, "w1", std::nullopt, 2, {{"a", 3}, {"b", 10 + more}}, std::nullopt,
                            at_second(3 + more)));
    }
    const json committed = workspace("w1", 3, {{"a", 3}, {"b", 1}, {"c", 7}});
    ASSERT_TRUE(settle_at(file_, "w1", sent, committed));
    PendingEdits edits = on_disk();
    const PendingTeamEdit& rest = edits.workspaces.at("w1");
    EXPECT_EQ(rest.saves, 3u);
    EXPECT_EQ(rest.base, committed);
    EXPECT_EQ(rest.document, (json{{"a", 3}, {"b", 12}, {"c", 7}}));
    EXPECT_EQ(edits.sent_from.at("w1"), (SentFrom{2, sent.document}));

    // A page still on revision 2 merges into what waits instead of failing.
    auto late = keep_at(file_, kMine, "w1", std::nullopt, 2, {{"a", 3}, {"b", 1}, {"d", 1}}, std::nullopt,
                        at_second(9));
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ((*late)["document"], (json{{"a", 3}, {"b", 12}, {"c", 7}, {"d", 1}}));

    // Settled unchanged: the entry goes, the sent record keeps the file.
    const PendingTeamEdit second = on_disk().workspaces.at("w1");
    ASSERT_TRUE(settle_at(file_, "w1", second, workspace("w1", 4, second.document)));
    edits = on_disk();
    EXPECT_TRUE(edits.workspaces.empty());
    EXPECT_EQ(edits.sent_from.at("w1").revision, 3u);
    ASSERT_TRUE(fs::exists(file_));

    ASSERT_TRUE(forget_at(file_, "w1", kMine));
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(TeamPendingFile, OnlySameDocumentSavedAgainLeavesOneSaveOnTheCommit) {
    const json cached = workspace("w1", 1, {{"a", 1}});
    ASSERT_TRUE(keep_at(file_, kMine, "w1", cached, 1, {{"a", 2}}, std::nullopt, at_second(1)));
    const PendingTeamEdit sent = on_disk().workspaces.at("w1");
    ASSERT_TRUE(keep_at(file_, kMine, "w1", std::nullopt, 1, {{"a", 2}}, std::nullopt, at_second(2)));
    const json committed = workspace("w1", 2, {{"a", 2}, {"server", 1}});
    ASSERT_TRUE(settle_at(file_, "w1", sent, committed));
    const PendingTeamEdit rest = on_disk().workspaces.at("w1");
    EXPECT_EQ(rest.saves, 1u);
    EXPECT_EQ(rest.document, committed["document"]);
    EXPECT_EQ(rest.saved_at, at_second(2));
}

TEST_F(TeamPendingFile, AnotherAccountsEntryOutlivesThisAccountsSettling) {
    const json cached = workspace("w1", 1, {{"a", 1}});
    ASSERT_TRUE(keep_at(file_, kOther, "w1", cached, 1, {{"a", 9}}, std::nullopt, at_second(1)));
    const PendingTeamEdit theirs = on_disk().workspaces.at("w1");
    PendingTeamEdit mine = theirs;
    mine.account_id = kMine.account_id;
    ASSERT_TRUE(settle_at(file_, "w1", mine, workspace("w1", 2, {{"a", 5}})));
    ASSERT_TRUE(forget_at(file_, "w1", kMine));
    auto made = made_at(file_, "w1", kMine, workspace("w1", 2, {{"a", 5}}));
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
    EXPECT_EQ(on_disk().workspaces.at("w1"), theirs);
    EXPECT_TRUE(is_waiting_at(file_, kOther, "w1"));
    EXPECT_FALSE(is_waiting_at(file_, kMine, "w1"));
}

TEST_F(TeamPendingFile, CollectionsShowWaitingEditsAndCreationsOfTheAccountOnly) {
    const json listed = workspace("b", 1, {{"x", 1}});
    ASSERT_TRUE(keep_at(file_, kMine, "b", listed, 1, {{"x", 2}}, "Bee", at_second(1)));
    ASSERT_TRUE(create_at(file_, kMine, workspace("c", 0, nullptr), json::object(), at_second(1)));
    ASSERT_TRUE(create_at(file_, kMine, workspace("a", 0, nullptr), json::object(), at_second(1)));
    ASSERT_TRUE(create_at(file_, kOther, workspace("d", 0, nullptr), json::object(), at_second(1)));
    ASSERT_TRUE(create_at(file_, kMine, workspace("e", 0, nullptr), json::object(), at_second(1)));
    const json plain{{"no_id", true}};
    const json shown_list =
        overlay_collection_at(file_, kMine, json::array({plain, listed, workspace("e", 1, nullptr)}));
    ASSERT_EQ(shown_list.size(), 5u);
    EXPECT_EQ(shown_list[0], plain);
    EXPECT_EQ(shown_list[1]["document"], (json{{"x", 2}}));
    EXPECT_EQ(shown_list[1]["title"], "Bee");
    EXPECT_EQ(shown_list[1]["pending_on_device"], true);
    EXPECT_EQ(shown_list[2]["workspace_id"], "e");
    EXPECT_EQ(shown_list[2]["pending_on_device"], true);
    EXPECT_EQ(shown_list[3]["workspace_id"], "a");
    EXPECT_EQ(shown_list[4]["workspace_id"], "c");
    EXPECT_EQ(overlay_collection_at(file_, kMine, json{{"not", "array"}}), (json{{"not", "array"}}));
    EXPECT_EQ(overlay_at(file_, kOther, listed), listed);
}

TEST_F(TeamPendingFile, AnUnreadableFileWaitsNothingButRefusesWrites) {
    test::write_text(file_, "{\"workspaces\":{\"w\":{\"accountId\":\"acct-a\"}}}");
    EXPECT_EQ(count_at(file_, kMine), 0u);
    EXPECT_FALSE(is_waiting_at(file_, kMine, "w"));
    auto kept = keep_at(file_, kMine, "w", workspace("w", 0, nullptr), 0, 1, std::nullopt, at_second(1));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().rfind("unreadable waiting Team Workspace edits: ", 0), 0u) << kept.error();
}

TEST(TeamPendingValues, CommitBodyRevisionAndRefusalTexts) {
    EXPECT_EQ(commit_body("c-1", 7, {{"a", 1}}, std::nullopt).dump(),
              R"({"commit_id":"c-1","document":{"a":1},"expected_revision":7})");
    EXPECT_EQ(commit_body("c-1", 0, nullptr, "T").dump(),
              R"({"commit_id":"c-1","document":null,"expected_revision":0,"title":"T"})");
    EXPECT_EQ(revision_of(json{{"revision", -1}}), 0u);
    EXPECT_EQ(revision_of(json{{"revision", 2.5}}), 0u);
    EXPECT_EQ(revision_of(json{{"revision", 12}}), 12u);
    EXPECT_EQ(refusal_reason(TeamWorkspaceRefusal::conflict()), "conflict-retry");
    EXPECT_EQ(refusal_reason(TeamWorkspaceRefusal::offline()), "offline");
    EXPECT_EQ(refusal_reason(TeamWorkspaceRefusal::refused("view-only")), "view-only");
    PendingTeamEdit edit;
    edit.base = nullptr;
    edit.document = 1;
    EXPECT_EQ(shown(edit), (json{{"document", 1}, {"pending_on_device", true}}));
}

// ---- the sender against a scripted server ---------------------------------

class ScriptedTeamServer final : public TeamWorkspaceServer {
public:
    struct Call {
        std::string op;
        std::string workspace_id;
        json body;
    };
    std::deque<Outcome> answers;
    std::vector<Call> calls;

    runtime::Task<Outcome> head(std::string workspace_id) override { co_return next("head", workspace_id, nullptr); }
    runtime::Task<Outcome> commit(std::string workspace_id, json body) override {
        co_return next("commit", workspace_id, body);
    }
    runtime::Task<Outcome> create(json body) override { co_return next("create", "", body); }

private:
    Outcome next(std::string op, std::string id, json body) {
        calls.push_back({std::move(op), std::move(id), std::move(body)});
        if (answers.empty()) return std::unexpected(TeamWorkspaceRefusal::refused("no answer scripted"));
        Outcome out = std::move(answers.front());
        answers.pop_front();
        return out;
    }
};

class TeamPendingReplay : public TeamPendingFile {
protected:
    ScriptedTeamServer server_;

    Replayed replay(const AccountPair& pair = kMine) { return runtime::block_on(replay_at(server_, file_, pair)); }
    void keep(const std::string& id, std::uint64_t revision, json document, std::optional<std::string> title = {},
              int second = 1, const AccountPair& pair = kMine) {
        ASSERT_TRUE(keep_at(file_, pair, id, workspace(id, revision, {{"v", 0}}), revision, std::move(document),
                            std::move(title), at_second(second)));
    }
};

TEST_F(TeamPendingReplay, NothingWaitingSendsNothing) {
    const Replayed none = replay();
    EXPECT_TRUE(none.committed.empty());
    EXPECT_FALSE(none.reason);
    EXPECT_TRUE(server_.calls.empty());
}

TEST_F(TeamPendingReplay, ARefusedEditStaysAndLaterOnesAreStillSent) {
    keep("w1", 1, {{"v", 1}});
    keep("w2", 4, {{"v", 2}});
    keep("w3", 0, {{"v", 3}});
    keep("w4", 0, {{"v", 4}}, std::nullopt, 1, kOther);
    const PendingTeamEdit refused = on_disk().workspaces.at("w2");
    server_.answers = {workspace("w1", 2, {{"v", 1}}), std::unexpected(TeamWorkspaceRefusal::refused("view-only")),
                       workspace("w3", 1, {{"v", 3}})};
    const Replayed sent = replay();
    ASSERT_EQ(sent.committed.size(), 2u);
    EXPECT_EQ(sent.committed[0]["workspace_id"], "w1");
    EXPECT_EQ(sent.committed[1]["workspace_id"], "w3");
    EXPECT_EQ(sent.reason, "view-only");
    ASSERT_EQ(server_.calls.size(), 3u);
    EXPECT_EQ(server_.calls[0].body["expected_revision"], 1);
    EXPECT_EQ(server_.calls[2].body["expected_revision"], 0);
    EXPECT_NE(server_.calls[0].body["commit_id"], server_.calls[2].body["commit_id"]);
    const PendingEdits edits = on_disk();
    ASSERT_EQ(edits.workspaces.size(), 2u);
    EXPECT_EQ(edits.workspaces.at("w2"), refused);
    EXPECT_EQ(edits.workspaces.at("w4").account_id, kOther.account_id);
}

TEST_F(TeamPendingReplay, OfflineStopsTheWalkAndWinsTheReason) {
    keep("w1", 1, {{"v", 1}});
    keep("w2", 1, {{"v", 2}});
    keep("w3", 1, {{"v", 3}});
    server_.answers = {std::unexpected(TeamWorkspaceRefusal::refused("boom")),
                       std::unexpected(TeamWorkspaceRefusal::offline())};
    const Replayed sent = replay();
    EXPECT_TRUE(sent.committed.empty());
    EXPECT_EQ(sent.reason, "offline");
    EXPECT_EQ(server_.calls.size(), 2u);
    EXPECT_EQ(on_disk().workspaces.size(), 3u);
}

TEST_F(TeamPendingReplay, AConflictMergesOntoTheHeadAndRetriesOnce) {
    // Both this device and a teammate changed the workspace since revision 1.
    ASSERT_TRUE(keep_at(file_, kMine, "w1", workspace("w1", 1, {{"a", 1}, {"b", 1}}, "Old"), 1, {{"a", 2}, {"b", 1}},
                        "Mine", at_second(10)));
    const json head = json{{"workspace_id", "w1"}, {"revision", 3}, {"document", {{"a", 1}, {"b", 5}}},
                           {"title", "Old"}, {"updated_at", "2020-01-01T00:00:00Z"}};
    const json committed = workspace("w1", 4, {{"a", 2}, {"b", 5}}, "Mine");
    server_.answers = {std::unexpected(TeamWorkspaceRefusal::conflict()), head, committed};
    const Replayed sent = replay();
    ASSERT_EQ(sent.committed.size(), 1u);
    EXPECT_EQ(sent.committed[0], committed);
    ASSERT_EQ(server_.calls.size(), 3u);
    EXPECT_EQ(server_.calls[1].op, "head");
    EXPECT_EQ(server_.calls[2].body["expected_revision"], 3);
    EXPECT_EQ(server_.calls[2].body["document"], (json{{"a", 2}, {"b", 5}}));
    // The head kept the base's title: only this device renamed it.
    EXPECT_EQ(server_.calls[2].body["title"], "Mine");
    EXPECT_NE(server_.calls[0].body["commit_id"], server_.calls[2].body["commit_id"]);
    const PendingEdits edits = on_disk();
    EXPECT_TRUE(edits.workspaces.empty());
    EXPECT_EQ(edits.sent_from.at("w1").revision, 1u);
}

TEST_F(TeamPendingReplay, TheTitleAfterAConflictFollowsTheLaterSide) {
    struct Case {
        const char* what;
        json head_title;  // null: none
        const char* updated_at;
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases{
        {"both renamed, server later", "Theirs", "2099-01-01T00:00:00Z", std::nullopt},
        {"both renamed, this device later", "Theirs", "2000-01-01T00:00:00Z", "Mine"},
        {"both renamed, server time unreadable", "Theirs", "yesterday", std::nullopt},
        {"server already holds it", "Mine", "2099-01-01T00:00:00Z", std::nullopt},
        {"neither base nor head titled", nullptr, "2099-01-01T00:00:00Z", "Mine"},
    };
    for (const auto& c : cases) {
        fs::remove(file_);
        server_.calls.clear();
        ASSERT_TRUE(keep_at(file_, kMine, "w1", workspace("w1", 1, {{"a", 1}}, c.head_title.is_null()
                                                                                     ? std::optional<std::string>()
                                                                                     : std::optional<std::string>("Old")),
                            1, {{"a", 2}}, "Mine", at_second(10)));
        json head{{"workspace_id", "w1"}, {"revision", 2}, {"document", {{"a", 1}}}, {"updated_at", c.updated_at}};
        if (!c.head_title.is_null()) head["title"] = c.head_title;
        server_.answers = {std::unexpected(TeamWorkspaceRefusal::conflict()), head, workspace("w1", 3, {{"a", 2}})};
        const Replayed sent = replay();
        ASSERT_EQ(server_.calls.size(), 3u) << c.what;
        const json& body = server_.calls[2].body;
        EXPECT_EQ(body.contains("title") ? std::optional<std::string>(body["title"]) : std::nullopt, c.sent) << c.what;
    }
}

TEST_F(TeamPendingReplay, AnUnchangedTitleDoesNotUndoATeammatesRename) {
    // The save carried the title it was shown; a teammate renamed meanwhile.
    ASSERT_TRUE(keep_at(file_, kMine, "w1", workspace("w1", 1, {{"a", 1}}, "Old"), 1, {{"a", 2}}, "Old",
                        at_second(10)));
    const json head{{"workspace_id", "w1"}, {"revision", 2}, {"document", {{"a", 1}}}, {"title", "Theirs"},
                    {"updated_at", "2000-01-01T00:00:00Z"}};
    server_.answers = {std::unexpected(TeamWorkspaceRefusal::conflict()), head,
                       workspace("w1", 3, {{"a", 2}}, "Theirs")};
    const Replayed sent = replay();
    EXPECT_FALSE(sent.reason);
    ASSERT_EQ(server_.calls.size(), 3u);
    EXPECT_EQ(server_.calls[2].body["document"], (json{{"a", 2}}));
    EXPECT_FALSE(server_.calls[2].body.contains("title")) << server_.calls[2].body.dump();
}

TEST_F(TeamPendingReplay, AConflictAlreadyResolvedOnTheServerIsSettledWithoutACommit) {
    keep("w1", 1, {{"v", 1}});
    const json head{{"workspace_id", "w1"}, {"revision", 2}, {"document", {{"v", 1}}}};
    server_.answers = {std::unexpected(TeamWorkspaceRefusal::conflict()), head};
    const Replayed sent = replay();
    ASSERT_EQ(sent.committed.size(), 1u);
    EXPECT_EQ(sent.committed[0], head);
    EXPECT_FALSE(sent.reason);
    EXPECT_EQ(server_.calls.size(), 2u);
    EXPECT_TRUE(on_disk().workspaces.empty());
}

TEST_F(TeamPendingReplay, ASecondConflictIsTheReasonAndTheEditWaits) {
    keep("w1", 1, {{"v", 1}});
    server_.answers = {std::unexpected(TeamWorkspaceRefusal::conflict()),
                       json{{"workspace_id", "w1"}, {"revision", 2}, {"document", {{"v", 0}, {"w", 1}}}},
                       std::unexpected(TeamWorkspaceRefusal::conflict())};
    const Replayed sent = replay();
    EXPECT_TRUE(sent.committed.empty());
    EXPECT_EQ(sent.reason, "conflict-retry");
    EXPECT_EQ(server_.calls.size(), 3u);
    EXPECT_EQ(on_disk().workspaces.size(), 1u);
}

TEST_F(TeamPendingReplay, CreationsAreMadeThenTheirLaterSavesCommitted) {
    const json body{{"workspace_id", "w9"}, {"title", "New"}};
    ASSERT_TRUE(create_at(file_, kMine, workspace("w9", 0, {{"v", 0}}), body, at_second(1)));
    ASSERT_TRUE(keep_at(file_, kMine, "w9", std::nullopt, 0, {{"v", 1}}, std::nullopt, at_second(2)));
    server_.answers = {workspace("w9", 0, {{"v", 0}}), workspace("w9", 1, {{"v", 1}})};
    const Replayed sent = replay();
    ASSERT_EQ(sent.committed.size(), 1u);
    EXPECT_EQ(sent.committed[0]["revision"], 1);
    ASSERT_EQ(server_.calls.size(), 2u);
    EXPECT_EQ(server_.calls[0].op, "create");
    EXPECT_EQ(server_.calls[0].body, body);
    EXPECT_EQ(server_.calls[1].body["expected_revision"], 0);
    EXPECT_TRUE(on_disk().workspaces.empty());
}

TEST_F(TeamPendingReplay, AMadeWorkspaceIsReportedWhenItsLaterSaveIsNotTaken) {
    const json body{{"create_id", "c-1"}, {"title", "New"}};
    ASSERT_TRUE(create_at(file_, kMine, workspace("w9", 0, {{"v", 0}}), body, at_second(1)));
    ASSERT_TRUE(keep_at(file_, kMine, "w9", std::nullopt, 0, {{"v", 1}}, std::nullopt, at_second(2)));
    const json created = workspace("w9", 0, {{"v", 0}, {"server", true}});
    server_.answers = {created, std::unexpected(TeamWorkspaceRefusal::offline())};
    const Replayed sent = replay();
    EXPECT_EQ(sent.reason, "offline");
    // No longer a waiting creation: only the cache can show it now.
    ASSERT_EQ(sent.committed.size(), 1u);
    EXPECT_EQ(sent.committed[0], created);
    const PendingTeamEdit left = on_disk().workspaces.at("w9");
    EXPECT_FALSE(left.create);
    EXPECT_EQ(left.base, created);
    EXPECT_EQ(left.document, (json{{"v", 1}, {"server", true}}));
    // The next flush sends the save alone.
    server_.calls.clear();
    server_.answers = {workspace("w9", 1, {{"v", 1}, {"server", true}})};
    const Replayed again = replay();
    EXPECT_FALSE(again.reason);
    ASSERT_EQ(server_.calls.size(), 1u);
    EXPECT_EQ(server_.calls[0].op, "commit");
    EXPECT_EQ(server_.calls[0].body["expected_revision"], 0);
}

TEST_F(TeamPendingReplay, ACreationAnsweredWrongStaysWaiting) {
    ASSERT_TRUE(create_at(file_, kMine, workspace("w9", 0, nullptr), json::object(), at_second(1)));
    const std::string before = test::read_text(file_);
    server_.answers = {json{{"revision", 0}}, workspace("other", 0, nullptr)};
    EXPECT_EQ(replay().reason, "Team Workspace has no workspace ID");
    EXPECT_EQ(replay().reason, "the server gave the new Team Workspace another id");
    EXPECT_EQ(test::read_text(file_), before);
}

TEST_F(TeamPendingReplay, AnUnreadableFileIsTheReason) {
    test::write_text(file_, "not json");
    const Replayed sent = replay();
    EXPECT_TRUE(sent.committed.empty());
    ASSERT_TRUE(sent.reason);
    EXPECT_EQ(sent.reason->rfind("unreadable waiting Team Workspace edits: ", 0), 0u) << *sent.reason;
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_team_pending

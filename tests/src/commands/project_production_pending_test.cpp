#include "commands/project_production_pending.hpp"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_offline.hpp"
#include "commands/project_production_ops.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "support/product_server/production_tracker_board.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_pending {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using production_contract::testing::full_board;

const AccountKey kMine{"u-ana", "http://127.0.0.1:9"};
const AccountKey kOther{"u-ben", "http://127.0.0.1:9"};

tavik::json::UtcDateTime at_time(std::string_view text) {
    std::string why;
    return *tavik::json::detail::parse_rfc3339(text, why);
}

ProductionDocumentSnapshot board_at(std::uint64_t revision) {
    ProductionDocumentSnapshot snapshot = full_board().snapshot;
    snapshot.revision = revision;
    return snapshot;
}

json shot_update(const std::string& commit, const std::string& field, json value, std::uint64_t expected) {
    json op{{"kind", "shot.update"},
            {"operation_id", "op-" + commit},
            {"shot_id", "shot-010"},
            {"patch", {{field, std::move(value)}}},
            {"expected_field_revisions", {{field, expected}}}};
    return json{{"commit_id", commit}, {"expected_revision", 17}, {"operations", json::array({op})}};
}

json shot_field(const ProductionDocumentSnapshot& board, const std::string& field) {
    auto state = tavik::json::to_value(board.state);
    for (const auto& shot : (*state)["shots"]) {
        if (shot["shot_id"] == "shot-010") return shot.value(field, json());
    }
    return json();
}

// The server side of a replay: the stand-in tracker's board, with scripted
// refusals in front of it.
class ScriptedTracker final : public ProductionServer {
public:
    test::production_tracker::TrackerBoard board;
    std::vector<std::optional<Refusal>> commit_script;  // consumed front first; none = apply
    std::vector<std::optional<Refusal>> head_script;
    std::vector<std::pair<json, bool>> commits;  // every body sent, with its review flag
    std::size_t heads = 0;
    // Called after the board took a commit, before the answer goes back.
    std::function<void()> after_apply;

    ScriptedTracker() { board.snapshot = *tavik::json::to_value(full_board().snapshot); }

    runtime::Task<std::expected<ProductionCommitResult, Refusal>> commit(json body, bool review) override {
        commits.emplace_back(body, review);
        if (!commit_script.empty()) {
            auto scripted = commit_script.front();
            commit_script.erase(commit_script.begin());
            if (scripted) co_return std::unexpected(*scripted);
        }
        auto answer = board.commit(body, "u-ana");
        if (after_apply) after_apply();
        if (answer.status != 200) {
            co_return std::unexpected(project_production_offline::refusal(
                server::ServerError::bad_status(static_cast<std::uint16_t>(answer.status), answer.body.dump())));
        }
        auto result = tavik::json::from_value<ProductionCommitResult>(answer.body);
        if (!result) co_return std::unexpected(Refusal::wait(result.error().to_string()));
        co_return std::move(*result);
    }

    runtime::Task<std::expected<ProductionDocumentSnapshot, Refusal>> head() override {
        ++heads;
        if (!head_script.empty()) {
            auto scripted = head_script.front();
            head_script.erase(head_script.begin());
            if (scripted) co_return std::unexpected(*scripted);
        }
        auto read = production_tracking::parse_snapshot(board.snapshot, "proj-1");
        if (!read) co_return std::unexpected(Refusal::wait(read.error()));
        co_return std::move(*read);
    }

    // A teammate's change of one shot field, straight on the server.
    void teammate_sets(const std::string& field, json value) {
        auto& shots = board.snapshot["state"]["shots"];
        auto& shot = shots[0];
        auto current = shot["field_revisions"].value(field, shot["entity_revision"].get<std::uint64_t>());
        json body = shot_update("teammate-" + std::to_string(board.commit_ids.size()), field, std::move(value),
                                current);
        ASSERT_EQ(board.commit(body, "u-ben").status, 200);
    }
};

class ProductionPending : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"prodpending"};
    fs::path file_ = scratch_.path() / "project-sync-team-production-x.json";
    ScriptedTracker server_;

    Stored on_disk() {
        auto read = read_at(file_);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : Stored{};
    }
    void remember(std::uint64_t revision = 17) { ASSERT_TRUE(remember_at(file_, kMine, board_at(revision))); }
    std::string keep(const json& body, bool review = false,
                     std::string_view saved = "2027-03-01T00:00:00Z") {
        auto kept = keep_at(file_, kMine, review, body, at_time(saved));
        EXPECT_TRUE(kept) << kept.error();
        return on_disk().waiting.back().id;
    }
    Replayed replay(const AccountKey& key = kMine) { return runtime::block_on(replay_at(file_, key, server_)); }
};

TEST(ProductionRefusal, SortsEveryServerFailure) {
    using server::ServerError;
    struct Case {
        ServerError error;
        Refusal expected;
    };
    const std::vector<Case> cases = {
        {ServerError::network("timed out"), Refusal::wait("offline")},
        {ServerError::forbidden("no"), Refusal::wait("view-only")},
        {ServerError::bad_status(403, "{}"), Refusal::wait("view-only")},
        {ServerError::unauthorized(), Refusal::wait("unauthorized (check API token)")},
        {ServerError::not_authenticated(), Refusal::wait("not authenticated (no active session)")},
        {ServerError::auth_session_changed(), Refusal::wait("authenticated account changed during request")},
        {ServerError::bad_status(409, R"({"code":"field_revision_conflict"})"), Refusal::conflict()},
        {ServerError::bad_status(409, R"({"code":"commit_id_conflict"})"),
         Refusal::repeated(R"(unexpected status 409: {"code":"commit_id_conflict"})")},
        {ServerError::bad_status(409, R"({"code":"operation_id_conflict"})"),
         Refusal::refused(R"(unexpected status 409: {"code":"operation_id_conflict"})")},
        {ServerError::bad_status(409, "locked"), Refusal::refused("unexpected status 409: locked")},
        {ServerError::bad_status(409, "_CONFLICT"), Refusal::refused("unexpected status 409: _CONFLICT")},
        {ServerError::bad_status(500, "boom"), Refusal::wait("unexpected status 500: boom")},
        {ServerError::bad_status(503, ""), Refusal::wait("unexpected status 503: ")},
        {ServerError::bad_status(404, "gone"), Refusal::refused("unexpected status 404: gone")},
        {ServerError::bad_status(400, "bad"), Refusal::refused("unexpected status 400: bad")},
        {ServerError::invalid_url("x"), Refusal::refused("invalid base URL: x")},
        {ServerError::oauth_aborted("x"), Refusal::refused("oauth flow aborted: x")},
        {ServerError::io("disk"), Refusal::refused("io error: disk")},
        {ServerError::serialization("bad"), Refusal::refused("serialization error: bad")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(project_production_offline::refusal(c.error), c.expected) << c.error.debug_string();
    }
    // A commit without the right to edit is refused, where a read waits.
    using project_production_offline::commit_refusal;
    EXPECT_EQ(commit_refusal(ServerError::forbidden("no")), Refusal::refused("view-only"));
    EXPECT_EQ(commit_refusal(ServerError::bad_status(403, "{}")), Refusal::refused("view-only"));
    EXPECT_EQ(commit_refusal(ServerError::bad_status(503, "")), Refusal::wait("unexpected status 503: "));
    // Outside a replay a repeated commit id is refused for good like any other.
    EXPECT_TRUE(project_production_offline::refusal(ServerError::bad_status(409, R"({"code":"commit_id_conflict"})"))
                    .is(Refusal::Kind::Refused));
}

TEST_F(ProductionPending, KeepingNeedsABoardAndShowsTheEditOverIt) {
    auto refused = keep_at(file_, kMine, false, shot_update("c1", "status", "done", 4), at_time("2027-03-01T00:00:00Z"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNotOnDeviceMessage);
    EXPECT_FALSE(fs::exists(file_));

    remember();
    auto kept = keep_at(file_, kMine, false, shot_update("c1", "status", "done", 4), at_time("2027-03-01T00:00:00Z"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->revision, 17u);
    EXPECT_EQ(shot_field(*kept, "status"), "done");
    // The stored board stays the server's; the preview is only shown.
    EXPECT_EQ(shot_field(on_disk().boards.at(0).snapshot, "status"), "wip");
    ASSERT_EQ(on_disk().waiting.size(), 1u);
    EXPECT_EQ(on_disk().waiting[0].id.size(), 36u);

    // Another account's view of the same file holds nothing of this edit.
    EXPECT_EQ(shot_field(overlay(on_disk().waiting, kOther, board_at(17)), "status"), "wip");
}

TEST_F(ProductionPending, ALowerRevisionNeverReplacesTheKeptBoard) {
    remember(20);
    remember(19);
    EXPECT_EQ(on_disk().boards.at(0).snapshot.revision, 20u);
    ProductionDocumentSnapshot same = board_at(20);
    same.content_hash = std::string(64, 'a');
    ASSERT_TRUE(remember_at(file_, kMine, same));
    EXPECT_EQ(on_disk().boards.at(0).snapshot.content_hash, same.content_hash);
    ASSERT_TRUE(remember_at(file_, kOther, board_at(3)));
    EXPECT_EQ(on_disk().boards.size(), 2u);
}

TEST_F(ProductionPending, AnUnreadableStoreIsSaidAndNothingIsSent) {
    std::ofstream(file_) << "{not json";
    const Replayed replayed = replay();
    ASSERT_TRUE(replayed.stop);
    EXPECT_TRUE(replayed.stop->starts_with("unreadable waiting Team Production edits: ")) << *replayed.stop;
    EXPECT_TRUE(server_.commits.empty());
    auto kept = keep_at(file_, kMine, false, shot_update("c1", "status", "done", 4), at_time("2027-03-01T00:00:00Z"));
    ASSERT_FALSE(kept);
    EXPECT_TRUE(kept.error().starts_with("unreadable waiting Team Production edits: "));
}

TEST_F(ProductionPending, OfflineKeepThenBackOnlineSendsAndForgets) {
    remember();
    keep(shot_update("c1", "status", "done", 4));
    server_.commit_script = {Refusal::wait("offline")};
    Replayed held = replay();
    EXPECT_EQ(held.stop, "offline");
    EXPECT_EQ(on_disk().waiting.size(), 1u);

    Replayed sent = replay();
    EXPECT_FALSE(sent.stop);
    ASSERT_TRUE(sent.newest);
    EXPECT_EQ(sent.newest->revision, 18u);
    EXPECT_EQ(shot_field(*sent.newest, "status"), "done");
    EXPECT_TRUE(on_disk().waiting.empty());
    EXPECT_EQ(on_disk().boards.at(0).snapshot.revision, 18u);
    EXPECT_EQ(server_.commits.size(), 2u);
}

TEST_F(ProductionPending, AConflictIsRebasedOverTheBoardReadBackAndSentOnce) {
    remember();
    // Kept before the teammate's change of another field of the same shot.
    keep(shot_update("c1", "status", "done", 4), false, "2027-02-01T00:00:00Z");
    server_.teammate_sets("description", "Harbour at night");
    server_.commit_script = {Refusal::conflict()};
    Replayed replayed = replay();
    EXPECT_FALSE(replayed.stop);
    ASSERT_EQ(server_.commits.size(), 2u);
    EXPECT_EQ(server_.heads, 1u);
    // A rebased commit keeps its commit id and carries new operation ids.
    EXPECT_EQ(server_.commits[1].first["commit_id"], "c1");
    EXPECT_NE(server_.commits[1].first["operations"][0]["operation_id"], "op-c1");
    ASSERT_TRUE(replayed.newest);
    EXPECT_EQ(shot_field(*replayed.newest, "status"), "done");
    EXPECT_EQ(shot_field(*replayed.newest, "description"), "Harbour at night");
    EXPECT_TRUE(on_disk().waiting.empty());
}

TEST_F(ProductionPending, ASecondConflictFailsTheEditAndTheNextIsSent) {
    remember();
    keep(shot_update("c1", "status", "done", 4), false, "2027-02-01T00:00:00Z");
    keep(shot_update("c2", "code", "SH010", 2), false, "2027-02-01T00:00:01Z");
    server_.commit_script = {Refusal::conflict(), Refusal::conflict()};
    Replayed replayed = replay();
    EXPECT_FALSE(replayed.stop);
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 1u);
    EXPECT_EQ(stored.waiting[0].failed, std::string(kChangedAgainMessage));
    EXPECT_EQ(stored.waiting[0].body["commit_id"], "c1");
    EXPECT_EQ(server_.commits.back().first["commit_id"], "c2");
}

TEST_F(ProductionPending, ARebaseThatDropsEveryOperationFailsWithTheMessagesJoined) {
    remember();
    json body = shot_update("c1", "status", "done", 4);
    json gone = body["operations"][0];
    gone["shot_id"] = "shot-gone";
    gone["operation_id"] = "op-gone";
    json gone_too = gone;
    gone_too["operation_id"] = "op-gone-2";
    body["operations"] = json::array({gone, gone_too});
    keep(body);
    server_.commit_script = {Refusal::conflict()};
    Replayed replayed = replay();
    EXPECT_FALSE(replayed.stop);
    EXPECT_EQ(server_.commits.size(), 1u);
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 1u);
    EXPECT_EQ(stored.waiting[0].failed, "shot.update: what it changed is gone from the board; "
                                        "shot.update: what it changed is gone from the board");
    EXPECT_EQ(stored.waiting[0].body["operations"].size(), 2u);
    // A failed edit no longer holds new edits back, nor shows on the board.
    EXPECT_EQ(shot_field(overlay(stored.waiting, kMine, board_at(17)), "shot_id"), "shot-010");
}

TEST_F(ProductionPending, TwoWaitingEditsOfOneFieldDoNotConflictAfterTheFirst) {
    remember();
    keep(shot_update("c1", "status", "done", 4));
    keep(shot_update("c2", "status", "review", 4));
    Replayed replayed = replay();
    EXPECT_FALSE(replayed.stop);
    ASSERT_EQ(server_.commits.size(), 2u);
    // The second edit was brought up to the revision the first one made.
    EXPECT_EQ(server_.commits[1].first["operations"][0]["expected_field_revisions"]["status"], 5);
    EXPECT_TRUE(on_disk().waiting.empty());
    EXPECT_EQ(shot_field(*replayed.newest, "status"), "review");
}

TEST_F(ProductionPending, HeldAfterARebaseKeepsTheOriginalBody) {
    remember();
    const json body = shot_update("c1", "status", "done", 4);
    keep(body, false, "2027-02-01T00:00:00Z");
    server_.teammate_sets("description", "Harbour at night");
    server_.commit_script = {Refusal::conflict(), Refusal::wait("unexpected status 503: ")};
    Replayed replayed = replay();
    EXPECT_EQ(replayed.stop, "unexpected status 503: ");
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 1u);
    EXPECT_EQ(stored.waiting[0].body, body);
    EXPECT_FALSE(stored.waiting[0].failed);
}

TEST_F(ProductionPending, AStopLeavesTheRestWaitingAndARefusalGoesOn) {
    remember();
    keep(shot_update("c1", "status", "done", 4));
    keep(shot_update("c2", "code", "SH010", 2));
    keep(shot_update("c3", "sequence", "SQ02", 4));
    server_.commit_script = {Refusal::refused("unexpected status 400: bad"), std::nullopt,
                             Refusal::wait("offline")};
    Replayed replayed = replay();
    EXPECT_EQ(replayed.stop, "offline");
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 2u);
    EXPECT_EQ(stored.waiting[0].failed, "unexpected status 400: bad");
    EXPECT_EQ(stored.waiting[1].body["commit_id"], "c3");
    EXPECT_FALSE(stored.waiting[1].failed);
}

TEST_F(ProductionPending, OnlyTheKeysEditsAreSentAndAReviewKeepsItsEndpoint) {
    remember();
    ASSERT_TRUE(remember_at(file_, kOther, board_at(17)));
    ASSERT_TRUE(keep_at(file_, kOther, false, shot_update("theirs", "status", "done", 4),
                        at_time("2027-03-01T00:00:00Z")));
    json review = shot_update("c1", "status", "done", 4);
    review["operation"] = review["operations"][0];
    review.erase("operations");
    keep(review, true);
    replay();
    ASSERT_EQ(server_.commits.size(), 1u);
    EXPECT_EQ(server_.commits[0].first["commit_id"], "c1");
    EXPECT_TRUE(server_.commits[0].second);
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 1u);
    EXPECT_EQ(stored.waiting[0].account_id, kOther.account_id);
}

TEST_F(ProductionPending, TheBoardReadBackRefusedAsAConflictFailsTheEdit) {
    remember();
    keep(shot_update("c1", "status", "done", 4));
    server_.commit_script = {Refusal::conflict()};
    server_.head_script = {Refusal::conflict()};
    replay();
    EXPECT_EQ(on_disk().waiting.at(0).failed, std::string(kReadBackMessage));
}

// An edit kept while a replay runs is in no queue of that replay, yet it was
// made over the board the replay's first edit changes: it follows that edit,
// so its own newer value is not taken for a teammate's at the next replay.
TEST_F(ProductionPending, AnEditKeptDuringAReplayFollowsTheEditSentBeforeIt) {
    remember();
    keep(shot_update("c1", "status", "done", 4), false, "2027-02-01T00:00:00Z");
    bool once = true;
    server_.after_apply = [&] {
        if (!std::exchange(once, false)) return;
        // Made on the device before the server's answer came back.
        keep(shot_update("c2", "status", "review", 4), false, "2027-02-01T00:00:01Z");
    };
    Replayed first = replay();
    EXPECT_FALSE(first.stop);
    ASSERT_EQ(server_.commits.size(), 1u);
    Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 1u);
    EXPECT_EQ(stored.waiting[0].body["operations"][0]["expected_field_revisions"]["status"], 5);
    // The board shown meanwhile holds the kept edit over the newer board.
    EXPECT_EQ(shot_field(overlay(stored.waiting, kMine, stored.boards.at(0).snapshot), "status"), "review");

    Replayed second = replay();
    EXPECT_FALSE(second.stop);
    ASSERT_EQ(server_.commits.size(), 2u);
    EXPECT_EQ(server_.heads, 0u);  // no conflict, no rebase
    ASSERT_TRUE(second.newest);
    EXPECT_EQ(shot_field(*second.newest, "status"), "review");
    EXPECT_TRUE(on_disk().waiting.empty());
}

// The replay's rewrite of the store never drops an edit kept meanwhile.
TEST_F(ProductionPending, EditsKeptDuringAReplayStayInTheStore) {
    remember();
    keep(shot_update("c1", "status", "done", 4));
    keep(shot_update("c2", "code", "SH010", 2));
    int kept = 0;
    server_.after_apply = [&] { keep(shot_update("k" + std::to_string(kept++), "sequence", "SQ9", 4)); };
    EXPECT_FALSE(replay().stop);
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 2u);
    EXPECT_EQ(stored.waiting[0].body["commit_id"], "k0");
    EXPECT_EQ(stored.waiting[1].body["commit_id"], "k1");
}

// A rebased commit goes up but its answer is lost; the edit keeps its own
// body, and the next replay sends it again under the same commit id, which
// the server recognises: the edit is delivered, not applied twice or failed.
TEST_F(ProductionPending, ARebasedCommitWhoseAnswerWasLostIsRecognisedByItsId) {
    remember();
    json body = shot_update("c1", "status", "done", 4);
    // A whole shot, as the server keeps it, under a new id.
    json shot = server_.board.snapshot["state"]["shots"][1];
    for (const char* kept_by_server : {"entity_revision", "field_revisions", "created_by_user_id", "created_at",
                                       "updated_at"}) {
        shot.erase(kept_by_server);
    }
    shot["shot_id"] = "shot-new";
    shot["code"] = "SH900";
    body["operations"].push_back({{"kind", "shot.create"}, {"operation_id", "op-new"}, {"shot", shot}});
    keep(body, false, "2027-02-01T00:00:00Z");
    server_.teammate_sets("status", "final");
    bool lose = false;
    // The first commit conflicts on the teammate's status; the rebased one
    // (the creation alone) is applied and its answer lost.
    server_.commit_script = {Refusal::conflict()};
    struct LosingTracker final : public ProductionServer {
        ScriptedTracker& inner;
        bool& lose;
        LosingTracker(ScriptedTracker& t, bool& l) : inner(t), lose(l) {}
        runtime::Task<std::expected<ProductionCommitResult, Refusal>> commit(json sent, bool review) override {
            auto t = inner.commit(std::move(sent), review);
            auto answer = co_await std::move(t);
            if (answer && lose) co_return std::unexpected(Refusal::wait("offline"));
            co_return answer;
        }
        runtime::Task<std::expected<ProductionDocumentSnapshot, Refusal>> head() override { return inner.head(); }
    } losing(server_, lose);
    server_.after_apply = [&] { lose = true; };
    Replayed held = runtime::block_on(replay_at(file_, kMine, losing));
    EXPECT_EQ(held.stop, "offline");
    ASSERT_EQ(server_.commits.size(), 2u);
    EXPECT_EQ(server_.commits[1].first["commit_id"], "c1");
    ASSERT_EQ(on_disk().waiting.size(), 1u);
    EXPECT_EQ(on_disk().waiting[0].body, body);

    server_.after_apply = nullptr;
    lose = false;
    Replayed again = replay();
    EXPECT_FALSE(again.stop);
    EXPECT_TRUE(on_disk().waiting.empty());
    std::size_t created = 0;
    for (const auto& entry : server_.board.snapshot["state"]["shots"]) created += entry["shot_id"] == "shot-new";
    EXPECT_EQ(created, 1u);
    ASSERT_TRUE(again.newest);
    EXPECT_EQ(again.newest->revision, server_.board.snapshot["revision"].get<std::uint64_t>());
}

// No right to edit fails the edit; the edits behind it still go up.
TEST_F(ProductionPending, AForbiddenEditFailsAndTheNextGoesUp) {
    remember();
    keep(shot_update("c1", "status", "done", 4));
    keep(shot_update("c2", "code", "SH010", 2));
    server_.commit_script = {
        project_production_offline::commit_refusal(server::ServerError::bad_status(403, "view-only access")),
        std::nullopt};
    Replayed replayed = replay();
    EXPECT_FALSE(replayed.stop);
    ASSERT_EQ(server_.commits.size(), 2u);
    const Stored stored = on_disk();
    ASSERT_EQ(stored.waiting.size(), 1u);
    EXPECT_EQ(stored.waiting[0].body["commit_id"], "c1");
    EXPECT_EQ(stored.waiting[0].failed, "view-only");
    ASSERT_TRUE(replayed.newest);
    EXPECT_EQ(shot_field(*replayed.newest, "code"), "SH010");
}

// A creation the board already holds (the server has it) is taken as
// applied: not added twice, and the edit's other operations still show.
TEST_F(ProductionPending, ACreationTheBoardHoldsIsTakenAsApplied) {
    json body = shot_update("c1", "status", "done", 4);
    // The shot as this device created it, which the board now holds.
    json shot = (*tavik::json::to_value(board_at(17).state))["shots"][0];
    for (const char* kept_by_server : {"entity_revision", "field_revisions", "created_by_user_id", "created_at",
                                       "updated_at"}) {
        shot.erase(kept_by_server);
    }
    body["operations"].insert(body["operations"].begin(),
                              json{{"kind", "shot.create"}, {"operation_id", "op-create"}, {"shot", shot}});
    WaitingEdit edit{"e1", kMine.account_id, kMine.server_origin, false, body, at_time("2027-03-01T00:00:00Z"),
                     std::nullopt};
    const ProductionDocumentSnapshot base = board_at(17);
    const ProductionDocumentSnapshot shown = overlay({edit}, kMine, base);
    std::size_t copies = 0;
    for (const auto& entry : shown.state.shots) copies += entry.shot_id == "shot-010";
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(shown.state.shots.size(), base.state.shots.size());
    EXPECT_EQ(shot_field(shown, "status"), "done");
    EXPECT_EQ(shot_field(shown, "code"), shot_field(base, "code"));
}

// An import the server applied while edits wait goes ahead of them: its
// board is kept, the edits follow it and show over it, and they then go up
// over the import without a conflict.
TEST_F(ProductionPending, AnImportGoesAheadOfTheWaitingEdits) {
    remember();
    keep(shot_update("c1", "status", "done", 4), false, "2027-02-01T00:00:00Z");
    keep(shot_update("c2", "code", "SH011", 2), false, "2027-02-01T00:00:01Z");
    ASSERT_TRUE(edit(file_, on_disk().waiting[1].id, outcome::Failed{"refused"}));
    // The import, as the server applied it: shot-010's status and a new shot.
    const json import_body{{"commit_id", "imp-1"},
                           {"expected_revision", 17},
                           {"operation_id", "imp-op"},
                           {"receipt", "r1"},
                           {"rows", json::array({json{{"action", "update"},
                                                      {"ambiguity_resolution", nullptr},
                                                      {"expected_field_revisions", {{"status", 4}}},
                                                      {"patch", {{"status", "imported"}}},
                                                      {"shot_id", "shot-010"},
                                                      {"source_row_index", 0}},
                                                 json{{"action", "skip"},
                                                      {"ambiguity_resolution", nullptr},
                                                      {"reason", "unchanged"},
                                                      {"source_row_index", 1}}})}};
    server_.teammate_sets("status", "imported");
    auto answered = server_.head();
    auto imported_board = runtime::block_on(std::move(answered));
    ASSERT_TRUE(imported_board);
    ProductionCommitResult result;
    result.revision = imported_board->revision;
    result.applied = true;
    result.snapshot = *imported_board;

    const project_production_offline::DeviceBoard device{kMine.account_id, kMine.server_origin, file_};
    const ProductionCommitResult shown = device.imported(import_body, result);
    EXPECT_EQ(shown.revision, 18u);
    EXPECT_EQ(shown.snapshot.revision, 18u);
    EXPECT_EQ(shot_field(shown.snapshot, "status"), "done");
    EXPECT_EQ(shot_field(shown.snapshot, "code"), shot_field(*imported_board, "code"));  // failed: not shown
    Stored stored = on_disk();
    EXPECT_EQ(stored.boards.at(0).snapshot.revision, 18u);
    EXPECT_EQ(stored.waiting[0].body["operations"][0]["expected_field_revisions"]["status"], 5);
    EXPECT_EQ(stored.waiting[1].body["operations"][0]["expected_field_revisions"]["code"], 2);

    Replayed replayed = replay();
    EXPECT_EQ(server_.heads, 1u);  // the head read above; no rebase
    ASSERT_TRUE(replayed.newest);
    EXPECT_EQ(shot_field(*replayed.newest, "status"), "done");
}

// The board left with every board time set aside: the shown board stamps
// the time it was made, which differs between two calls.
json timeless(json value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key == "created_at" || key == "updated_at" || key == "resolved_at" || key == "reviewed_at") {
                member = nullptr;
            } else {
                member = timeless(std::move(member));
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) element = timeless(std::move(element));
    }
    return value;
}

// The shown board checks only what each operation touched; it must be the
// board that applying each operation to a copy and reading the whole copy
// back gives, with the operations whose result does not read left out.
TEST(ProductionOverlay, ReadingTouchedPartsShowsWhatWholeReadsShow) {
    const std::vector<json> operations = {
        {{"kind", "shot.update"}, {"shot_id", "shot-010"}, {"patch", {{"status", "done"}}}},
        {{"kind", "shot.update"}, {"shot_id", "shot-020"}, {"patch", {{"status", 7}}}},  // does not read
        {{"kind", "task.update"}, {"task_id", "task-comp"}, {"patch", {{"name", "Key"}}}},
        {{"kind", "task.update"}, {"task_id", "task-anim"}, {"patch", {{"status", "sleeping"}}}},
        {{"kind", "note.update"}, {"note_id", "note-1"}, {"body", "Softer edge"}},
        {{"kind", "note.reaction.set"}, {"note_id", "note-2"}, {"emoji", "x"}, {"active", true}},
        {{"kind", "version.review"}, {"version_id", "ver-1"}, {"review_status", "bogus"}},
        {{"kind", "version.review"}, {"version_id", "ver-2"}, {"review_status", "approved"}},
        {{"kind", "shot.create"}, {"shot", {{"shot_id", "shot-new"}, {"code", "SH900"}, {"sequence", "SQ9"},
                                            {"description", ""}, {"status", "wip"}, {"priority", "p1"}}}},
        {{"kind", "note.create"}, {"note", {{"note_id", "note-bad"}}}},
        {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"options", json::array()}},
        {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"options", 3}},
        {{"kind", "playlist.update"}, {"playlist_id", "pl-daily"}, {"patch", {{"name", "Dailies"}}}},
        {{"kind", "delivery_package.create"},
         {"delivery_package", {{"delivery_package_id", "dp-2"}, {"playlist_id", "pl-daily"}, {"name", "Client"},
                               {"expected_playlist_revision", 1}, {"expected_ordered_item_ids", {"item-2"}}}}},
        {{"kind", "shot.purge"}, {"shot_id", "shot-020"}},
        {{"kind", "note.delete"}, {"note_id", "note-2"}},
        {{"kind", "version.update"}, {"version_id", "ver-3"}, {"title", "Z"}},
    };
    std::vector<WaitingEdit> waiting;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // Some edits carry one operation, some two (a change made twice).
        json body{{"commit_id", "c" + std::to_string(i)}, {"expected_revision", 17},
                  {"operations", json::array({operations[i]})}};
        const std::string earlier = operations[i > 0 ? i - 1 : 0]["kind"];
        if (i % 3 == 2 && !earlier.ends_with(".create")) body["operations"].push_back(operations[i - 1]);
        waiting.push_back(WaitingEdit{"e" + std::to_string(i), kMine.account_id, kMine.server_origin, false,
                                      std::move(body), at_time("2027-03-01T00:00:00Z"), std::nullopt});
    }
    waiting[3].failed = "refused";
    waiting[4].account_id = kOther.account_id;

    const ProductionDocumentSnapshot base = board_at(17);
    json board = *tavik::json::to_value(base.state);
    for (const WaitingEdit& edit : waiting) {
        if (edit.failed || edit.account_id != kMine.account_id) continue;
        for (const json& operation : edit.body["operations"]) {
            json copy = board;
            if (project_production_ops::apply_one(copy, operation, kMine.account_id, "2027-03-02T00:00:00Z") &&
                tavik::json::from_value<production_contract::ProductionState>(copy)) {
                board = std::move(copy);
            }
        }
    }
    const ProductionDocumentSnapshot shown = overlay(waiting, kMine, base);
    EXPECT_EQ(timeless(*tavik::json::to_value(shown.state)), timeless(board));
    EXPECT_EQ(shown.revision, base.revision);
    EXPECT_EQ(shown.content_hash, base.content_hash);
    EXPECT_NE(timeless(board), timeless(*tavik::json::to_value(base.state)));
    // Nothing that applies leaves the base as it came.
    EXPECT_EQ(overlay({}, kMine, base), base);
}

// A child is killed while it keeps edits: the store reads as the old or the
// new file, never as a torn one.
TEST_F(ProductionPending, KillDuringKeepsLeavesAWholeStore) {
    remember();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        for (int i = 0;; ++i) {
            static_cast<void>(keep_at(file_, kMine, false, shot_update("k" + std::to_string(i), "status", "x", 4),
                                      at_time("2027-03-01T00:00:00Z")));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const Stored stored = on_disk();
    EXPECT_EQ(stored.boards.size(), 1u);
    for (std::size_t i = 0; i < stored.waiting.size(); ++i) {
        EXPECT_EQ(stored.waiting[i].body["commit_id"], "k" + std::to_string(i));
    }
}

// A child is killed after the server applied its commit but before the
// outcome reached the store. The next replay sends the same body once more;
// the server's "commit_id_conflict" for it says it holds the commit, so the
// edit is taken as delivered: removed, not failed, and applied only once.
// The child is this program run afresh (a forked copy would have no threads
// to run the replay on), with the store's folder in the environment.
constexpr const char* kLostAnswerFolder = "TAVIK_PRODUCTION_LOST_ANSWER_DIR";

TEST_F(ProductionPending, ALostAnswerIsResentAndItsRepeatedIdTakenAsDelivered) {
    remember();
    const json body = shot_update("c1", "status", "done", 4);
    keep(body);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv(kLostAnswerFolder, scratch_.path().c_str(), 1);
        const std::string filter =
            "--gtest_filter=ProductionPendingChild.DISABLED_AppliesThenDiesBeforeRecording";
        execl("/proc/self/exe", "tavik_app_tests", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
    std::ifstream in(scratch_.path() / "applied.json");
    server_.board.snapshot = json::parse(in);
    server_.board.commit_ids.insert("c1");
    ASSERT_EQ(on_disk().waiting.size(), 1u);

    const Replayed replayed = replay();
    EXPECT_FALSE(replayed.stop);
    ASSERT_EQ(server_.commits.size(), 1u);
    EXPECT_EQ(server_.commits[0].first, body);
    const Stored stored = on_disk();
    EXPECT_TRUE(stored.waiting.empty());
    EXPECT_EQ(server_.board.snapshot["revision"], 18);
    // The board read back is the one kept.
    ASSERT_TRUE(replayed.newest);
    EXPECT_EQ(replayed.newest->revision, 18u);
    EXPECT_EQ(stored.boards.at(0).snapshot.revision, 18u);
}

TEST(ProductionPendingChild, DISABLED_AppliesThenDiesBeforeRecording) {
    const char* folder = std::getenv(kLostAnswerFolder);
    ASSERT_NE(folder, nullptr);
    const fs::path dir(folder);
    ScriptedTracker server;
    server.after_apply = [&] {
        std::ofstream(dir / "applied.json") << server.board.snapshot.dump();
        kill(getpid(), SIGKILL);
    };
    runtime::block_on(replay_at(dir / "project-sync-team-production-x.json", kMine, server));
}

}  // namespace
}  // namespace tavik::commands::project_production_pending

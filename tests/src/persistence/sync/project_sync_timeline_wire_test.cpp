// The wire of the live timeline sync against the stand-in's timeline
// document: whole and incremental reads, commits against an expected
// revision, the identity of a commit, the faults of an operation stream,
// the bootstrap of a version 1 document and the short texts of server
// failures.

#include "persistence/sync/project_sync_timeline_wire.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/open/new_open_seed.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "persistence/sync/project_sync_timeline_replay.hpp"
#include "persistence/sync/project_sync_timeline_schema.hpp"
#include "server/server_error.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "support/product_server/timeline_document_routes.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_timeline_wire {
namespace {

using namespace testing::synced_catalog_names;
namespace head_file = project_sync_timeline_head;

std::string wire_test_hash(const json& document) {
    return project_sync_timeline_document::document_hash(document).value();
}

class TimelineWire : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        timeline_ = test::StandInTimelineDocuments::install(stand_in_);
        timeline_->check_hashes_with(&wire_test_hash);
        timeline_->require_operation_schema(project_sync_timeline_schema::timeline_edit_schema_hash());
        types::ProjectState project;
        project.sequences.push_back(make_seed_sequence(project.project_settings));
        seed_ = upgraded(project_sync_timeline_document::portable_timeline_document(project).value());
        sequence_ = project.sequences.front().id;
    }

    void put_seed() {
        timeline_->put(kProjectText, {{"document_id", "11111111-1111-4111-8111-111111111111"},
                                      {"revision", 0},
                                      {"schema_version", 1},
                                      {"state", seed_},
                                      {"content_hash", wire_test_hash(seed_)}});
    }
    state::TimelineEdit rename(const std::string& name) const {
        return state::TimelineEdit{utils::Uuid::v4(), sequence_, state::timeline_action::Rename{name}};
    }
    json replayed(const json& document, const std::vector<state::TimelineEdit>& edits) const {
        auto next = project_sync_timeline_replay::replay(document, edits);
        EXPECT_TRUE(next) << next.error().to_string();
        return next ? *next : json();
    }
    head_file::StoredHead stored_at(std::uint64_t revision, const json& base) const {
        head_file::StoredHead head;
        head.server_origin = bearer().base_url;
        head.account_id = bearer().user_id;
        head.remote_revision = revision;
        head.content_hash = wire_test_hash(base);
        head.base = base;
        head.operation_protocol = true;
        return head;
    }
    WireResult<std::optional<Remote>> read_with(std::optional<head_file::StoredHead> stored) {
        return runtime::block_on(read(*client(), bearer(), kProject, std::move(stored)));
    }
    WireResult<head_file::TimelineHead> commit_with(const Remote& base, std::vector<state::TimelineEdit> edits,
                                                    json next) {
        return runtime::block_on(
            commit(*client(), bearer(), kProject, base, std::move(edits), std::move(next), "2027-01-02T09:00:00+00:00"));
    }
    std::size_t operation_reads() const {
        return stand_in_.recorded("GET", "/v0/collab/projects/" + kProjectText + "/documents/timeline/operations")
            .size();
    }

    std::shared_ptr<test::StandInTimelineDocuments> timeline_;
    json seed_;
    utils::Uuid sequence_;
};

TEST_F(TimelineWire, ACommitRaisesTheRevisionAndTheNextReadReplaysItFromTheAgreedBase) {
    put_seed();
    auto first = read_with(std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->revision, 0u);
    EXPECT_EQ((*first)->document, seed_);
    EXPECT_TRUE((*first)->edit_ids.empty());

    const std::vector<state::TimelineEdit> edits = {rename("Cut 2"), rename("Cut 3")};
    const json next = replayed(seed_, edits);
    auto head = commit_with(**first, edits, next);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->revision, 1u);
    EXPECT_EQ(head->content_hash, wire_test_hash(next));

    const json sent = timeline_->received_commits(kProjectText).at(0);
    EXPECT_EQ(sent["commit_id"], commit_id(kProject, 0, wire_test_hash(next), edits).to_string());
    EXPECT_FALSE(sent.contains("snapshot"));
    ASSERT_EQ(sent["operations"].size(), 3u);
    EXPECT_EQ(sent["operations"][1]["operation_id"], edits[0].id.to_string());
    EXPECT_EQ(sent["operations"][0]["payload"]["sequence_revisions"], json({{sequence_.to_string(), 0}}));
    EXPECT_EQ(timeline_->document(kProjectText)["state"], next);

    auto incremental = read_with(stored_at(0, seed_));
    ASSERT_TRUE(incremental) << incremental.error();
    ASSERT_TRUE(*incremental);
    EXPECT_EQ((*incremental)->revision, 1u);
    EXPECT_EQ((*incremental)->document, next);
    EXPECT_EQ((*incremental)->edit_ids, (std::set<utils::Uuid>{edits[0].id, edits[1].id}));
    EXPECT_EQ((*incremental)->saved_at, std::optional<std::string>("2027-01-02T09:00:00+00:00"));

    // At the server's own revision nothing is fetched.
    const std::size_t fetched = operation_reads();
    auto settled = read_with(stored_at(1, next));
    ASSERT_TRUE(settled && *settled);
    EXPECT_EQ((*settled)->document, next);
    EXPECT_TRUE((*settled)->edit_ids.empty());
    EXPECT_EQ(operation_reads(), fetched);
    EXPECT_FALSE((*settled)->document_is_stored_base);

    // Sharing the base answers the same, the document left in the record
    // only when nothing was replayed.
    const auto shared_read = [&](std::uint64_t revision, const json& base) {
        auto record = std::make_shared<const head_file::StoredHead>(stored_at(revision, base));
        return runtime::block_on(read_sharing_base(*client(), bearer(), kProject, record));
    };
    auto in_place = shared_read(1, next);
    ASSERT_TRUE(in_place && *in_place) << (in_place ? "" : in_place.error());
    EXPECT_TRUE((*in_place)->document_is_stored_base);
    EXPECT_TRUE((*in_place)->document.is_null());
    EXPECT_EQ((*in_place)->revision, (*settled)->revision);
    EXPECT_EQ((*in_place)->content_hash, (*settled)->content_hash);
    EXPECT_EQ((*in_place)->saved_at, (*settled)->saved_at);
    EXPECT_TRUE((*in_place)->from_agreed_base);
    auto behind = shared_read(0, seed_);
    ASSERT_TRUE(behind && *behind) << (behind ? "" : behind.error());
    EXPECT_FALSE((*behind)->document_is_stored_base);
    EXPECT_EQ((*behind)->document, next);
    EXPECT_EQ((*behind)->edit_ids, (*incremental)->edit_ids);
    // A base that does not hash to its head: the whole read.
    head_file::StoredHead altered = stored_at(1, next);
    altered.base = replayed(next, {rename("Not agreed")});
    auto unchecked = runtime::block_on(read_sharing_base(
        *client(), bearer(), kProject, std::make_shared<const head_file::StoredHead>(std::move(altered))));
    ASSERT_TRUE(unchecked && *unchecked) << (unchecked ? "" : unchecked.error());
    EXPECT_FALSE((*unchecked)->document_is_stored_base);
    EXPECT_EQ((*unchecked)->document, next);
}

TEST_F(TimelineWire, ALostRaceIsARetryAndTheSameBatchSentAgainIsTheSameCommit) {
    put_seed();
    auto base = read_with(std::nullopt);
    ASSERT_TRUE(base && *base);
    const std::vector<state::TimelineEdit> edits = {rename("Cut 2")};
    const json next = replayed(seed_, edits);
    ASSERT_TRUE(commit_with(**base, edits, next));

    // The clocks moved past revision 0: another attempt must start over.
    auto stale = commit_with(**base, {rename("Elsewhere")}, replayed(seed_, {rename("Elsewhere")}));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "conflict-retry");

    // A body that already went through is recognised by its id.
    const json again = timeline_->received_commits(kProjectText).at(0);
    auto [status, answer] = timeline_->commit(kProjectText, again);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, json({{"applied", false}, {"revision", 1}}));
    EXPECT_EQ(timeline_->accepted_commits(kProjectText).size(), 1u);

    // Our revision ahead of the server's is a conflict, not a retry.
    auto ahead = read_with(stored_at(5, next));
    ASSERT_FALSE(ahead);
    EXPECT_EQ(ahead.error(), "conflict");
}

TEST_F(TimelineWire, APatchBaseConflictIsSentOnceMoreWithTheWholeDocument) {
    put_seed();
    auto base = read_with(std::nullopt);
    ASSERT_TRUE(base && *base);
    const std::string commits = "/v0/collab/projects/{}/documents/timeline/commits";
    stand_in_.script("POST", commits, {test::json_reply(409, {{"detail", "project_document_patch_base_conflict"}})});
    const std::vector<state::TimelineEdit> edits = {rename("Cut 2")};
    const json next = replayed(seed_, edits);
    auto head = commit_with(**base, edits, next);
    ASSERT_TRUE(head) << head.error();
    const json sent = timeline_->received_commits(kProjectText).at(0);
    EXPECT_EQ(sent["snapshot"], next);

    // Any other 409 is not sent again.
    stand_in_.script("POST", commits, {test::json_reply(409, {{"detail", "busy"}})});
    auto refused = commit_with({std::nullopt, next, {}, 1}, {rename("Cut 3")}, replayed(next, {rename("Cut 3")}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "conflict-retry");
    EXPECT_EQ(timeline_->received_commits(kProjectText).size(), 1u);
}

TEST_F(TimelineWire, AVersionOneDocumentIsBootstrappedAndAnUnknownVersionNeedsANewerEditor) {
    json legacy = seed_;
    legacy["version"] = 1;
    timeline_->put(kProjectText, {{"document_id", "11111111-1111-4111-8111-111111111111"},
                                  {"revision", 4},
                                  {"schema_version", 1},
                                  {"state", legacy},
                                  {"content_hash", wire_test_hash(legacy)}});
    auto read_now = read_with(std::nullopt);
    ASSERT_TRUE(read_now) << read_now.error();
    ASSERT_TRUE(*read_now);
    EXPECT_EQ((*read_now)->revision, 5u);
    EXPECT_EQ((*read_now)->document["version"], 2);
    EXPECT_EQ(timeline_->document(kProjectText)["state"]["version"], 2);

    for (const json& version : {json(3), json(2.0), json("2"), json()}) {
        json other = seed_;
        other["version"] = version;
        timeline_->put(kProjectText, {{"document_id", "11111111-1111-4111-8111-111111111111"},
                                      {"revision", 0},
                                      {"schema_version", 1},
                                      {"state", other},
                                      {"content_hash", wire_test_hash(other)}});
        auto refused = read_with(std::nullopt);
        ASSERT_FALSE(refused) << version.dump();
        EXPECT_EQ(refused.error(), "Timeline collaboration needs a newer editor") << version.dump();
    }
    // No document at all is none.
    timeline_ = test::StandInTimelineDocuments::install(stand_in_);
    auto none = read_with(std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(TimelineWire, TheOperationStreamIsReplayedOnlyWhenEveryTransactionFits) {
    const std::vector<state::TimelineEdit> edits = {rename("Cut 2"), rename("Cut 3")};
    const Remote base{std::nullopt, seed_, {}, 0};
    const json next = replayed(seed_, edits);
    auto body = transaction_body(kProject, base, edits, next, {}, "2027-01-02T09:00:00+00:00");
    ASSERT_TRUE(body) << body.error();
    json stream = (*body)["operations"];
    for (json& operation : stream) operation["revision"] = 1;

    auto fine = replay_remote(seed_, 0, stream);
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(fine->document, next);
    EXPECT_EQ(fine->revision, 1u);

    struct Fault {
        const char* name;
        std::function<void(json&)> spoil;
        const char* message;
    };
    const std::vector<Fault> faults = {
        {"gap", [](json& s) { for (json& o : s) o["revision"] = 3; }, "Timeline operation stream has a revision gap"},
        {"one receipt missing", [](json& s) { s.erase(s.size() - 1); },
         "Timeline operation receipts do not match their transaction"},
        {"receipts swapped", [](json& s) { std::swap(s[1], s[2]); },
         "Timeline operation receipts do not match their transaction"},
        {"another vocabulary", [](json& s) { s[0]["payload"]["operation_schema"] = std::string(64, '0'); },
         "Timeline operation stream needs a newer editor"},
        {"version 1", [](json& s) { s[0]["payload"]["version"] = 1; },
         "Timeline operation stream needs a newer editor"},
        {"other base", [](json& s) { s[0]["payload"]["base_hash"] = std::string(64, 'a'); },
         "Timeline operation base does not match its revision"},
        {"other result", [](json& s) { s[0]["payload"]["content_hash"] = std::string(64, 'b'); },
         "Timeline operation replay differs from the committed result; local work was kept"},
    };
    for (const Fault& fault : faults) {
        json spoiled = stream;
        fault.spoil(spoiled);
        auto refused = replay_remote(seed_, 0, spoiled);
        ASSERT_FALSE(refused) << fault.name;
        EXPECT_EQ(refused.error(), fault.message) << fault.name;
    }
}

TEST_F(TimelineWire, ACommitIsNamedByItsProjectBaseResultAndEdits) {
    const std::vector<state::TimelineEdit> edits = {rename("a"), rename("b")};
    const std::string hash(64, 'c');
    const utils::Uuid id = commit_id(kProject, 3, hash, edits);
    EXPECT_EQ(id.version(), 5);
    EXPECT_EQ(commit_id(kProject, 3, hash, edits), id);
    std::vector<state::TimelineEdit> other_id = edits;
    other_id[1].id = utils::Uuid::v4();
    EXPECT_NE(commit_id(kProject, 3, hash, other_id), id);
    EXPECT_NE(commit_id(kProject, 4, hash, edits), id);
    EXPECT_NE(commit_id(kProject, 3, std::string(64, 'd'), edits), id);
    // The name written out: "timeline:v2:{project}:{revision}:{hash}:[{id}, {id}]".
    const std::string name = "timeline:v2:" + kProjectText + ":3:" + hash + ":[" + edits[0].id.to_string() + ", " +
                             edits[1].id.to_string() + "]";
    EXPECT_EQ(id, utils::Uuid::v5(kUuidNamespaceOid, name));
    EXPECT_EQ(kUuidNamespaceOid.to_string(), "6ba7b812-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(commit_id(kProject, 0, hash, {}),
              utils::Uuid::v5(kUuidNamespaceOid, "timeline:v2:" + kProjectText + ":0:" + hash + ":[]"));
}

TEST(TimelineServerMessage, ServerFailuresBecomeTheLoopsShortTexts) {
    using server::ServerError;
    using project_sync_timeline_overlay::server_message;
    EXPECT_EQ(server_message(ServerError::network("refused")), "offline");
    EXPECT_EQ(server_message(ServerError::forbidden("project_access_forbidden")), "view-only");
    EXPECT_EQ(server_message(ServerError::bad_status(403, "{\"detail\":\"project_access_forbidden\"}")), "view-only");
    EXPECT_EQ(server_message(ServerError::forbidden("not yours")), "forbidden: not yours");
    EXPECT_EQ(server_message(ServerError::bad_status(409, "anything")), "conflict-retry");
    EXPECT_EQ(server_message(ServerError::bad_status(500, "down")), "unexpected status 500: down");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_wire

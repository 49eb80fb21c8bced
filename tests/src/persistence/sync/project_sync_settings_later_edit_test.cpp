// Both devices changed the same Project settings field (the frame rate) since
// they last agreed: the refused commit is merged, and the edit made later
// wins the field. A server copy without a readable time counts as the later
// one, so an unknown order never discards the server's content.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_conflict_merge.hpp"
#include "persistence/sync/project_sync_settings_merge.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"

namespace tavik::commands::project::project_sync_conflict_merge {
namespace {

using namespace testing::synced_catalog_names;

struct LaterEditCase {
    const char* name;
    std::optional<std::string> server_time;
    double expected_fps;
};

// Agreed at server revision 2 with 29.97; the server now holds 25 at
// revision 3, saved at `server_time`; this device saved 24 just now.
class SettingsFieldChangedOnBothSides : public testing::SyncedCatalog,
                                        public ::testing::WithParamInterface<LaterEditCase> {
protected:
    void prepare(const std::optional<std::string>& server_time) {
        const json base = {{"version", 1},
                           {"projectId", kProjectText},
                           {"name", "Film"},
                           {"settings", {{"default_fps", 29.97}, {"default_sequence_width", 1920}}}};
        auto created = repo::create_keyed_document(*repository(), kProject, types::project_model::DocumentId::random(),
                                                   DocumentKind::ProjectSettings, "", 1, base,
                                                   project_sync_settings_merge::settings_hash(base).value());
        ASSERT_TRUE(created) << created.error().to_string();
        settings_ = *created;
        agreed(*settings_, 2, settings_->content_hash);

        theirs_ = base;
        theirs_["settings"]["default_fps"] = 25.0;
        json record = {{"document_id", settings_->document_id.to_string()},
                       {"revision", 3},
                       {"schema_version", 1},
                       {"state", theirs_},
                       {"content_hash", project_sync_settings_merge::settings_hash(theirs_).value()}};
        if (server_time) {
            record["saved_at"] = *server_time;
            record["committed_at"] = *server_time;
        }
        documents_->put(kProjectText, "project-settings", std::nullopt, record);

        json mine = base;
        mine["settings"]["default_fps"] = 24.0;
        auto prepared = project_sync_catalog::prepare_project_settings_commit(
            *settings_, mine, project_sync_settings_merge::settings_hash(mine).value(), "project-sync.flush");
        const auto id = project_sync_catalog::prepared_intent_id(prepared.body).value();
        auto done = sync().commit_document_with_sync_intent(
            prepared.request, repo::SyncIntentRequest{id, "acct-a", prepared.body}, std::nullopt);
        ASSERT_TRUE(done) << done.error().to_string();
        entry_ = refused_entry(settings_->document_id);
    }
    std::optional<repo::DocumentSnapshot> settings_;
    json theirs_;
    repo::PendingSyncIntent entry_;
};

TEST_P(SettingsFieldChangedOnBothSides, TheLaterEditWinsTheFieldAndTheEarlierIsNeverSentOverAnUnknownOrder) {
    const LaterEditCase& c = GetParam();
    prepare(c.server_time);
    std::uint8_t budget = kMergeBudget;
    ASSERT_TRUE(runtime::block_on(merged_instead_of_conflict(repository(), *client(), bearer(), entry_, budget)));

    const auto local_now = local(DocumentKind::ProjectSettings, "");
    EXPECT_EQ(local_now.state["settings"]["default_fps"], c.expected_fps);
    const auto waiting = intents();
    if (c.expected_fps == 24.0) {
        // The local rate goes out on top of the server's revision, as a
        // merge the server can tell from a plain overwrite.
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].payload["expected_revision"], 3);
        EXPECT_EQ(waiting[0].payload["operations"][0]["payload"]["kind"], "project-settings.merged");
        EXPECT_EQ(waiting[0].payload["snapshot"]["settings"]["default_fps"], 24.0);
    } else {
        // The merge is the server's own content: adopted, nothing sent.
        EXPECT_TRUE(waiting.empty());
        EXPECT_EQ(local_now.state, theirs_);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ServerTimes, SettingsFieldChangedOnBothSides,
    ::testing::Values(LaterEditCase{"server saved earlier than this device", "2000-01-01T00:00:00+00:00", 24.0},
                      LaterEditCase{"server saved later than this device", "2999-01-01T00:00:00+00:00", 25.0},
                      LaterEditCase{"server time unreadable", "yesterday", 25.0}));

}  // namespace
}  // namespace tavik::commands::project::project_sync_conflict_merge

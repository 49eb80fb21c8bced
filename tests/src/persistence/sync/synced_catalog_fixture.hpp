#pragma once
// A personal project synced under the stand-in's account "acct-a": a scratch
// catalogue with the project registered and its sync mode set to the
// stand-in's origin, a signed-in client with its captured bearer, and the
// stand-in's sync documents (hashes checked as the catalogue computes them).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/project/project_sync_commands.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/product_server/sync_document_routes.hpp"

namespace tavik::commands::project::testing {

namespace synced_catalog_names {
namespace repo = state::local_project_repository;
using canvas_history_testing::kProject;
using canvas_history_testing::kProjectText;
using canvas_history_testing::workspace_document;
using nlohmann::json;
using types::project_model::DocumentKind;
using types::project_model::RevisionNumber;
}  // namespace synced_catalog_names

class SyncedCatalog : public tavik::commands::testing::ServerCommandFixture {
public:
    const project_sync_queue::Repository& repository() const { return catalog_.repository(); }
    const server::TavikServerClient* client() const { return client_.get(); }
    const server::AccountBearer& bearer() const { return bearer_; }

protected:
    void SetUp() override {
        using namespace synced_catalog_names;
        start(&project_sync::register_project_sync_commands);
        sign_in("tok-a", "acct-a");
        auto captured = runtime::block_on(client_->capture_account_bearer("en"));
        ASSERT_TRUE(captured) << captured.error().to_string();
        bearer_ = *captured;
        documents_ = test::StandInSyncDocuments::install(stand_in_);
        documents_->check_hashes_with([](const json& state) { return repo::state_content_hash(state).value(); });
        auto synced = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), bearer_.base_url);
        ASSERT_TRUE(synced) << synced.error().to_string();
    }

    state::local_project_repository::SqliteProjectSync sync() const {
        return state::local_project_repository::SqliteProjectSync(repository());
    }
    std::vector<state::local_project_repository::PendingSyncIntent> intents() const {
        auto listed = sync().list_project_sync_intents(synced_catalog_names::kProject, 1000);
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<state::local_project_repository::PendingSyncIntent>{};
    }
    state::local_project_repository::DocumentSnapshot local(types::project_model::DocumentKind kind,
                                                            const std::string& key) const {
        auto loaded = state::local_project_repository::load_project_document_by_key(
            *repository(), synced_catalog_names::kProject, kind, key);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : state::local_project_repository::DocumentSnapshot{};
    }
    // Records that both sides agreed on the document's current local head
    // as server revision `remote` with `hash`.
    void agreed(const state::local_project_repository::DocumentSnapshot& doc, std::uint64_t remote,
                const std::string& hash) {
        auto done = sync().activate_project_sync_head(state::local_project_repository::SyncHeadActivation{
            synced_catalog_names::kProject, doc.document_id, "acct-a", bearer_.base_url, hash,
            types::project_model::RevisionNumber{remote}, doc.revision});
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // The entry for `doc`, marked as the server's refusal left it.
    state::local_project_repository::PendingSyncIntent refused_entry(const types::project_model::DocumentId& doc) {
        for (const auto& entry : intents()) {
            if (entry.document_id != doc) continue;
            EXPECT_TRUE(state::local_project_repository::update_intent(*repository(), entry.intent_id, "acct-a",
                                                                       "failed", "conflict", true));
            return entry;
        }
        ADD_FAILURE() << "no waiting entry";
        return {};
    }

    canvas_history_testing::CanvasHistoryCatalog catalog_;
    std::shared_ptr<test::StandInSyncDocuments> documents_;
    server::AccountBearer bearer_;
};

}  // namespace tavik::commands::project::testing

#pragma once
// A window with a saved workspace project registered in a private catalogue,
// the product-server client pointed at the stand-in and signed in as
// "acct-a", and readers of the project's sidecar link.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bridge/sidecar/app_meta.hpp"
#include "persistence/server/server_link.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "support/product_server_stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "types/project_model/project_record.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project::testing {

namespace fs = std::filesystem;
using state::local_project_repository::CatalogProjectOwnership;
using types::project_model::ProjectId;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ServerProjectFixture : public ::testing::Test {
public:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        server::identity_cache::clear();
        auto catalog = state::LocalProjectCatalog::initialize(scratch_.path() / "data");
        ASSERT_TRUE(catalog.available());
        repository_ = *catalog.repository();
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog)));

        auto client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        ASSERT_TRUE(app_.managed().manage(client_));
        sign_in("tok-a", "acct-a");

        project_id_ = open_project(*state_, "p1", "Cut One");
    }
    void TearDown() override { server::identity_cache::clear(); }

    // The client holds `token`, the stand-in knows it as `account`.
    void sign_in(const std::string& token, const std::string& account) {
        stand_in_.add_account(token, account);
        client_->set_access_token(token);
        client_->bump_auth_epoch();
    }

    // A saved workspace project `<scratch>/<folder>` open in `state`,
    // registered in the catalogue with `ownership`.
    ProjectId open_project(state::app::AppState& state, const std::string& folder, const std::string& name,
                           const CatalogProjectOwnership& ownership = CatalogProjectOwnership::unknown()) {
        const ProjectId id = ProjectId::random();
        const fs::path root = scratch_.path() / folder;
        fs::create_directories(root / ".tavik");
        types::project_model::ProjectRecord record;
        record.id = id;
        record.display_name = name;
        record.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        record.modified_at = record.created_at;
        EXPECT_TRUE(repository_->register_project(record, root));
        if (ownership != CatalogProjectOwnership::unknown()) {
            EXPECT_TRUE(repository_->classify_project_ownership(id, CatalogProjectOwnership::unknown(), ownership));
        }
        runtime::block_on([](state::app::AppState& s, ProjectId pid, std::string n,
                             std::string entry) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.name = std::move(n);
                project->project_info.file_path = std::move(entry);
            }
            {
                auto open = co_await s.project.project_open.write();
                *open = true;
            }
            auto slot = co_await s.project.project_id.write();
            *slot = pid;
        }(state, id, name, (root / ".tavik" / "project.tavik").string()));
        return id;
    }

    fs::path root(const std::string& folder = "p1") const { return scratch_.path() / folder; }
    fs::path sidecar(const std::string& folder = "p1") const {
        return root(folder) / ".tavik" / "project.tavik.meta";
    }
    std::optional<ServerLink> stored_link(const std::string& folder = "p1") const {
        auto meta = json::from_text<bridge::sidecar::AppMeta>(read_file(sidecar(folder)));
        if (!meta) return std::nullopt;
        return meta->server;
    }
    void store_link(ServerLink link, const std::string& folder = "p1") {
        bridge::sidecar::AppMeta meta;
        meta.version = 3;
        meta.server = std::move(link);
        write_file(sidecar(folder), *json::to_pretty_text(meta));
    }
    std::optional<ServerProjectLink> cached(state::app::AppState& state) const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::optional<ServerProjectLink>> {
            auto slot = co_await s.session.server_link.read();
            co_return *slot;
        }(state));
    }
    std::size_t sync_done_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "server-sync-done";
        return n;
    }

    test::ScratchDir scratch_{"server-link"};
    test::ProductServerStandIn stand_in_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::LocalProjectCatalog::Repository> repository_;
    std::shared_ptr<server::TavikServerClient> client_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ProjectId project_id_;
};

}  // namespace tavik::commands::project::testing

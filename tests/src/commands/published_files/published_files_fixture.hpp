#pragma once
// A window with a team project open that syncs with "acct-a" on the
// stand-in, the published-file stand-in installed, and the published-file
// commands on a dispatcher as the page calls them.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/project_published_file_trash.hpp"
#include "commands/project_published_files.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server/published_file_routes.hpp"

namespace tavik::commands::published_files::testing {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;

class PublishedFilesFixture : public project::testing::ServerProjectFixture {
public:
    void SetUp() override {
        ServerProjectFixture::SetUp();
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(project_published_files::register_commands(dispatcher_));
        ASSERT_TRUE(project_published_file_trash::register_commands(dispatcher_));
        files_ = test::StandInPublishedFiles::install(stand_in_);
        files_->set_owner_team("team-1");
        project_id_ = open_project(*state_, "team-cut", "Team Cut", project::testing::CatalogProjectOwnership::team("team-1"));
        sync_with("acct-a", stand_in_.base_url() + "/");
        ASSERT_TRUE(runtime::block_on(client_->capture_account_bearer()));  // caches the identity
    }

    void sync_with(const std::string& account, const std::string& server) {
        repo::SqliteProjectSync sync(repository_);
        ASSERT_TRUE(sync.set_project_sync_mode(project_id_, repo::ProjectSyncMode::synced(account), server));
    }

    // "json:<value>" or "error:<text>", as the page receives it.
    std::string call(std::string command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // The answer's JSON, or null after a failure (reported).
    nlohmann::json answer(std::string command, nlohmann::json body) {
        const std::string shown = call(std::move(command), std::move(body));
        if (!shown.starts_with("json:")) {
            ADD_FAILURE() << shown;
            return nullptr;
        }
        return nlohmann::json::parse(shown.substr(5));
    }
    static std::string error(const std::string& text) { return "error:" + nlohmann::json(text).dump(); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = scratch_.path() / "files" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string pid() const { return project_id_.to_string(); }

    nlohmann::json publish_request(const fs::path& file, const std::string& transfer = "tx-1") const {
        return {{"request",
                 {{"expectedProjectId", pid()}, {"transferId", transfer}, {"filePath", file.string()}}}};
    }
    nlohmann::json id_request(const std::string& file_id) const {
        return {{"request", {{"expectedProjectId", pid()}, {"publishedFileId", file_id}}}};
    }

    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<test::StandInPublishedFiles> files_;
};

}  // namespace tavik::commands::published_files::testing

#pragma once
// A window whose saved project is linked to the server project "srv-p1"
// for the signed-in account "acct-a", with one command module registered,
// its own cache folder, and a way to switch the window to another project
// while a request is under way.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/server/server_link.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"

namespace tavik::commands::testing {

class LinkedProjectFixture : public project::testing::ServerProjectFixture {
public:
    using Register = Result<void> (*)(ipc::CommandDispatcher&);

    void start(Register register_commands) {
        ServerProjectFixture::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        server::types::UserResponse user;
        user.user_id = "acct-a";
        runtime::block_on(server::identity_cache::save(user));
        runtime::block_on(project::cache_link(*state_, "srv-p1", stand_in_.base_url(), "acct-a",
                                              root() / ".tavik" / "project.tavik", project_id_));
        stand_in_.clear_requests();
    }
    std::string call(std::string command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string error(const std::string& text) { return "error:" + nlohmann::json(text).dump(); }

    // Another project open in the window from now on.
    void switch_project() { open_project(*state_, "p2", "Cut Two"); }
    // Signs the client out as if the user did.
    void sign_out() {
        client_->set_access_token(std::nullopt);
        client_->bump_auth_epoch();
    }

    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
};

}  // namespace tavik::commands::testing

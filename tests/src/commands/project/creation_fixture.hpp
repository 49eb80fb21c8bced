#pragma once
// One window with its own catalogue, lock folder and managed projects
// folder, and the creation commands bound on a dispatcher of its own.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/new_managed_commands.hpp"
#include "commands/project/new_open_create.hpp"
#include "commands/project_ops/close.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::commands::project::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CreationFixture : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"TAVIK_PROJECT_HOME_OVERRIDE", "XDG_RUNTIME_DIR"};

    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        fs::create_directories(videos());
        fs::create_directories(runtime_dir());
        fs::permissions(runtime_dir(), fs::perms::owner_all);
        ::setenv("TAVIK_PROJECT_HOME_OVERRIDE", videos().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);

        catalog_ = std::make_shared<state::LocalProjectCatalogSlot>(
            state::LocalProjectCatalog::initialize(data_dir()));
        ASSERT_TRUE(catalog_->current().available());
        ASSERT_TRUE(app_.managed().manage(catalog_));
        state_ = state::app::testing::make_main_state();
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(sessions_));
        auto direct = register_directory_creation_commands(dispatcher_);
        ASSERT_TRUE(direct) << direct.error().to_string();
        auto managed = register_managed_creation_commands(dispatcher_);
        ASSERT_TRUE(managed) << managed.error().to_string();
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            if (auto it = saved_.find(name); it != saved_.end()) {
                ::setenv(name, it->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

    fs::path scratch() const { return scratch_.path(); }
    fs::path videos() const { return scratch() / "videos"; }
    fs::path runtime_dir() const { return scratch() / "run"; }
    fs::path data_dir() const { return scratch() / "data"; }
    fs::path database() const { return data_dir() / std::string(state::local_project_repository::database_file_name); }

    // The answer as "json:…" or "error:…".
    std::string call(const std::string& command, Json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    Json ok(const std::string& command, Json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("json:")) << command << ": " << got;
        return got.starts_with("json:") ? Json::parse(got.substr(5)) : Json();
    }
    // "Code: details" of a refused call.
    std::string refused(const std::string& command, Json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("error:")) << command << ": " << got;
        if (!got.starts_with("error:")) return got;
        const Json error = Json::parse(got.substr(6));
        if (!error.is_object()) return error.is_string() ? error.get<std::string>() : error.dump();
        const Json& details = error["details"];
        return error["code"].get<std::string>() + ": " + (details.is_string() ? details.get<std::string>() : details.dump());
    }

    types::ProjectState window_project() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(*state_));
    }
    bool window_open() const {
        return runtime::block_on(
            [](state::app::AppState& s) -> runtime::Task<bool> {
                auto open = co_await s.project.project_open.read();
                co_return *open;
            }(
                *state_));
    }
    void close_window_project() {
        auto closed = runtime::block_on(project_ops::close_project_inner(*state_));
        ASSERT_TRUE(closed) << closed.error().to_string();
    }
    // Rows of the catalogue, as sqlite3 prints them.
    std::string catalog_rows(const std::string& sql) const { return test::sqlite_cli(database(), sql).value_or("?"); }

    test::ScratchDir scratch_{"project-creation"};
    std::map<std::string, std::string> saved_;
    std::shared_ptr<state::LocalProjectCatalogSlot> catalog_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

}  // namespace tavik::commands::project::testing

#pragma once
// What the watch tests share: a clock that moves only when slept on, and a
// signed-in client of the product-server stand-in whose "media_describe"
// tasks each test scripts.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/product_server/media_describe_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::watch_tool::testing_support {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A clock that only moves when someone sleeps on it; every sleep is noted.
struct WatchFakeTime {
    std::mutex mutex;
    std::chrono::milliseconds now{0};
    std::vector<std::chrono::milliseconds> slept;
};

inline runtime::Task<void> watch_fake_sleep(std::shared_ptr<WatchFakeTime> time, std::chrono::milliseconds wait) {
    {
        std::lock_guard guard(time->mutex);
        time->now += wait;
        time->slept.push_back(wait);
    }
    co_return;
}

inline server::tasks::WaitClock watch_fake_clock(const std::shared_ptr<WatchFakeTime>& time) {
    return server::tasks::WaitClock{
        [time] {
            std::lock_guard guard(time->mutex);
            return std::chrono::steady_clock::time_point(time->now);
        },
        [time](std::chrono::milliseconds wait) { return watch_fake_sleep(time, wait); }};
}

class WatchServer : public ::testing::Test {
protected:
    void SetUp() override {
        server::identity_cache::clear();
        auto created = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        app_.managed().manage(client_);
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        env_ = WatchEnv{&app_, state_, watch_fake_clock(time_), {}};
    }
    void TearDown() override { server::identity_cache::clear(); }

    fs::path proxy_file(const std::string& bytes = "not really a film") {
        auto path = new_proxy_path();
        EXPECT_TRUE(path);
        std::ofstream(*path, std::ios::binary) << bytes;
        return *path;
    }
    Answer watch_once(WatchSpec spec, std::optional<fs::path> reference = std::nullopt) {
        return runtime::block_on(watched(env_, std::move(reference), proxy_file(), "interview.mov", std::move(spec)));
    }

    test::ScratchDir scratch_{"watch-server"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    test::ProductServerStandIn stand_in_;
    test::MediaDescribeTasks tasks_{stand_in_};
    std::shared_ptr<server::TavikServerClient> client_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<WatchFakeTime> time_ = std::make_shared<WatchFakeTime>();
    WatchEnv env_;
};

}  // namespace tavik::commands::agent_tools::watch_tool::testing_support

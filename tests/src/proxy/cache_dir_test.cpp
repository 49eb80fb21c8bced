// Where a window's proxies live: the watched workspace's cache folder, else
// the user's cache.

#include "proxy/cache_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/workspace_watcher.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::proxy {
namespace {

namespace fs = std::filesystem;

TEST(ProxyCacheDir, TheWatchedWorkspaceElseTheUserCache) {
    test::ScratchDir scratch{"proxy-cache-dir"};
    const auto state = state::app::testing::make_main_state("P");
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache_home, nullptr);

    auto outside = runtime::block_on(proxy_cache_dir(*state, nullptr));
    ASSERT_TRUE(outside) << outside.error().to_string();
    EXPECT_EQ(*outside, fs::path(cache_home) / "tavik" / "proxies-v1");

    const fs::path root = scratch.path() / "Project";
    fs::create_directories(root / ".tavik");
    auto watcher = state::WorkspaceWatcher::create(root, [](std::vector<fs::path>) {});
    ASSERT_TRUE(watcher);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await state->project.workspace_watcher.write();
        *slot = *watcher;
    }());
    auto inside = runtime::block_on(proxy_cache_dir(*state, nullptr));
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, root / ".tavik" / "cache" / "proxies-v1");
    EXPECT_FALSE(fs::exists(*inside));  // not created here
}

}  // namespace
}  // namespace tavik::mlt_engine::proxy

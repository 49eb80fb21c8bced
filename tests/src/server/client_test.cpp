#include "server/client.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/server_config.hpp"

namespace tavik::server {
namespace {

TEST(TavikServerClient, CopiesShareSettingsTokensAndTheInstallFlag) {
    auto created = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(created);
    const TavikServerClient copy = *created;
    EXPECT_EQ(runtime::block_on(copy.effective_bearer()), "");
    created->set_access_token("access");
    EXPECT_EQ(runtime::block_on(copy.effective_bearer()), "access");
    // The settings file's API key is always emptied: the token stays.
    ASSERT_TRUE(runtime::block_on(created->update_config(ServerConfig{"https://example.test", "api-key"})));
    EXPECT_EQ(runtime::block_on(copy.config_snapshot()).base_url, "https://example.test");
    EXPECT_EQ(runtime::block_on(copy.effective_bearer()), "access");

    runtime::block_on(created->begin_update_install());
    EXPECT_TRUE(copy.update_install_in_progress());
    EXPECT_EQ(copy.shutdown_state(), 1u);
    runtime::block_on(created->begin_update_install());
    EXPECT_EQ(copy.shutdown_state(), 1u) << "twice leaves 1";
    EXPECT_TRUE(copy.end_update_install());
    EXPECT_FALSE(created->end_update_install());
    EXPECT_EQ(copy.shutdown_state(), 0u);

    // Once shutdown began, an update install leaves the state at 2.
    runtime::block_on(created->begin_shutdown());
    runtime::block_on(created->begin_update_install());
    EXPECT_EQ(copy.shutdown_state(), 2u);
    EXPECT_FALSE(copy.end_update_install());
}

}  // namespace
}  // namespace tavik::server

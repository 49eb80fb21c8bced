#include "mcp_connector/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::mcp_connector {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode & 0777;
}

IdentifiedAccount identified(std::string account, std::string token = "at") {
    return {.credential = {.client_id = "cid",
                           .token_endpoint = "https://auth.test/token",
                           .resource = "https://mcp.test/mcp",
                           .access_token = std::move(token),
                           .refresh_token = std::nullopt,
                           .expires_at = std::nullopt,
                           .account = std::move(account)},
            .info = {}};
}

template <class T>
T wait(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

class CredentialStore : public ::testing::Test {
protected:
    CredentialStore() : config_("XDG_CONFIG_HOME", scratch_.path().string()) {}
    fs::path folder() const { return scratch_.path() / "tavik" / "mcp-connectors"; }

    test::ScratchDir scratch_{"mcp-store"};
    test::ScopedEnv config_;
};

TEST_F(CredentialStore, FirstSignInMakesPrivateFolderAndFile) {
    const mode_t old_mask = ::umask(022);
    EXPECT_EQ(wait(store::accounts_for<ConnectorCredential>(ConnectorId::kling)).value(), ConnectorAccounts{});
    EXPECT_EQ(wait(store::load(ConnectorId::kling)).error(), "Kling account is not connected");
    EXPECT_FALSE(fs::exists(folder()));

    auto signed_in = identified("ann@x.test");
    signed_in.info = {.label = "ignored", .provider_id = "p", .provider_name = "Team"};
    const std::string key = wait(store::sign_in(ConnectorId::kling, signed_in, std::nullopt)).value();
    ::umask(old_mask);
    const fs::path file = folder() / "kling.json";
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(store::path(ConnectorId::kling).value(), file);

    const auto saved = wait(store::selected(ConnectorId::kling, std::nullopt)).value();
    EXPECT_EQ(saved.key, key);
    EXPECT_EQ(saved.info, (AccountInfo{.label = std::nullopt, .provider_id = "p", .provider_name = "Team"}));
    EXPECT_EQ(wait(store::load(ConnectorId::kling)).value().access_token, "at");
    const std::string text = slurp(file);
    EXPECT_TRUE(text.starts_with("{\n  \"active\": \"" + key + "\",\n  \"entries\": [\n")) << text;

    // A later sign-in without provider fields keeps those it had.
    EXPECT_EQ(wait(store::sign_in(ConnectorId::kling, identified("ANN@x.test", "at2"), std::nullopt)).value(), key);
    EXPECT_EQ(wait(store::selected(ConnectorId::kling, key)).value().info.provider_name, "Team");
}

TEST_F(CredentialStore, DamagedFileFailsEveryChangeAndStaysAsItWas) {
    fs::create_directories(folder());
    const fs::path file = folder() / "runway.json";
    const std::string damaged = "{\"entries\": [ {\"key\": ";
    std::ofstream(file, std::ios::binary) << damaged;
    const auto read = wait(store::accounts_for<ConnectorCredential>(ConnectorId::runway));
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("read connector accounts: ")) << read.error();
    EXPECT_EQ(wait(store::sign_in(ConnectorId::runway, identified("a@x"), std::nullopt)).error(), read.error());
    EXPECT_EQ(wait(store::select(ConnectorId::runway, "k")).error(), read.error());
    EXPECT_EQ(slurp(file), damaged);
}

TEST_F(CredentialStore, RefusedChangesWriteNothing) {
    EXPECT_EQ(wait(store::select(ConnectorId::magnific, "nope")).error(), "saved account not found");
    EXPECT_FALSE(fs::exists(folder()));

    const std::string key = wait(store::sign_in(ConnectorId::magnific, identified("a@x"), std::nullopt)).value();
    const std::string before = slurp(folder() / "magnific.json");
    EXPECT_EQ(wait(store::remove_disconnected(ConnectorId::magnific, key)).error(),
              "disconnect this account before removing it");
    EXPECT_EQ(slurp(folder() / "magnific.json"), before);

    ASSERT_TRUE(wait(store::disconnect(ConnectorId::magnific, key)).has_value());
    EXPECT_EQ(wait(store::selected(ConnectorId::magnific, key)).error(), "Magnific account is not connected");
    ASSERT_TRUE(wait(store::remove_disconnected(ConnectorId::magnific, key)).has_value());
    EXPECT_EQ(wait(store::accounts_for<ConnectorCredential>(ConnectorId::magnific)).value(), ConnectorAccounts{});
}

TEST_F(CredentialStore, LinkPlantedAtTheTemporaryIsNotFollowed) {
    fs::create_directories(folder());
    const fs::path file = folder() / "artlist.json";
    const fs::path victim = scratch_.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, utils::tmp_path_for(file));
    ASSERT_TRUE(wait(store::sign_in(ConnectorId::artlist, identified("a@x"), std::nullopt)).has_value());
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(CredentialStore, RefreshComparesTheTokenItStartedFrom) {
    const std::string key = wait(store::sign_in(ConnectorId::higgsfield, identified("a@x", "t1"), std::nullopt)).value();
    auto fresh = identified("a@x", "t2").credential;
    ASSERT_TRUE(wait(store::refresh(ConnectorId::higgsfield, key, "t1", fresh)).has_value());
    EXPECT_EQ(wait(store::refresh(ConnectorId::higgsfield, key, "t1", fresh)).error(),
              "saved account changed during token refresh; retry");
    EXPECT_EQ(wait(store::load(ConnectorId::higgsfield)).value().access_token, "t2");
}

}  // namespace
}  // namespace tavik::mcp_connector

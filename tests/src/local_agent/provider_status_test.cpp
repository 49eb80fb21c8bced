// One provider's status from its program: the stand-ins `claude` (auth
// status) and `codex` (app-server account/read), found through a temporary
// PATH.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_agent/codex_account.hpp"
#include "local_agent/detect.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::detect {
namespace {

namespace fs = std::filesystem;

class ProviderStatusProbe : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(profile());
        const fs::path agents = fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents";
        fs::create_symlink(fs::canonical(agents / "claude"), bin() / "claude");
        fs::create_symlink(fs::canonical(agents / "codex"), bin() / "codex");
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path profile() const { return dir_.path() / "profile"; }
    ProviderStatus probe(LocalProvider provider) { return runtime::block_on(provider_status(provider, profile())); }

    test::ScratchDir dir_{"provider-status"};
    test::ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"};
    test::ScopedEnv codex_home_{"CODEX_HOME", (dir_.path() / "codex-home").string()};
};

TEST_F(ProviderStatusProbe, ClaudeSignInStateIsReadFromAuthStatus) {
    const struct {
        const char* printed;
        bool logged_in;
        std::optional<std::string> account, plan, method, detail;
    } cases[] = {
        {R"({"loggedIn":true,"authMethod":"claude.ai","email":"a@example.com","subscriptionType":"max"})", true,
         "a@example.com", "max", "claude.ai", std::nullopt},
        {R"({"loggedIn":true,"authMethod":"api_key"})", true, std::nullopt, std::nullopt, "api_key",
         "signed in via api_key"},
        {R"({"loggedIn":"true","authMethod":"oauth"})", false, std::nullopt, std::nullopt, "oauth", std::nullopt},
        {"Error: not configured\nsecond line", false, std::nullopt, std::nullopt, std::nullopt,
         "Error: not configured"},
        {"", false, std::nullopt, std::nullopt, std::nullopt, "claude auth status returned nothing"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv printed("FAKE_CLAUDE_AUTH_STATUS", c.printed);
        const ProviderStatus status = probe(LocalProvider::Claude);
        EXPECT_TRUE(status.installed) << c.printed;
        EXPECT_EQ(status.path, (bin() / "claude").string());
        EXPECT_EQ(status.version, "2.1.295") << "the first digit-led word";
        EXPECT_EQ(status.logged_in, c.logged_in) << c.printed;
        EXPECT_EQ(status.account, c.account) << c.printed;
        EXPECT_EQ(status.plan, c.plan) << c.printed;
        EXPECT_EQ(status.auth_method, c.method) << c.printed;
        EXPECT_EQ(status.detail, c.detail) << c.printed;
        EXPECT_EQ(status.unavailable_reason, std::nullopt);
    }
    // A version text without a digit-led word is shown whole (discovery
    // keeps the version it read of the unchanged file).
    test::ScopedEnv version("FAKE_CLAUDE_VERSION", "unknown build");
    EXPECT_EQ(probe(LocalProvider::Claude).version, "unknown build");
}

TEST_F(ProviderStatusProbe, CodexSignInStateIsTheAppServersAccount) {
    const struct {
        const char* account;
        bool logged_in;
        std::optional<std::string> email, plan, detail;
    } cases[] = {
        {R"({"account":{"type":"chatgpt","email":"c@example.com","planType":"plus"}})", true, "c@example.com", "plus",
         std::nullopt},
        {R"({"account":{"email":"d@example.com"}})", true, "d@example.com", std::nullopt, "signed in via unknown"},
        {R"({"account":{"type":"apiKey"}})", true, std::nullopt, std::nullopt, "signed in via apiKey"},
        {R"({"account":null})", false, std::nullopt, std::nullopt, std::nullopt},
        {R"({})", false, std::nullopt, std::nullopt, std::nullopt},
        {"error", false, std::nullopt, std::nullopt, R"(codex account/read: {"code":-32000,"message":"not signed in"})"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv account("FAKE_CODEX_ACCOUNT", c.account);
        const ProviderStatus status = probe(LocalProvider::Codex);
        EXPECT_TRUE(status.installed) << c.account;
        EXPECT_EQ(status.version, "0.154.0");
        EXPECT_EQ(status.logged_in, c.logged_in) << c.account;
        EXPECT_EQ(status.account, c.email) << c.account;
        EXPECT_EQ(status.plan, c.plan) << c.account;
        EXPECT_EQ(status.detail, c.detail) << c.account;
        EXPECT_EQ(status.auth_method, std::nullopt);
    }
    // An app-server that ends without answering fails both attempts.
    test::ScopedEnv silent("FAKE_CODEX_SCENARIO", "exit-silently");
    const fs::path log = dir_.path() / "codex.log";
    test::ScopedEnv logged("FAKE_CODEX_LOG", log.string());
    auto read = runtime::block_on(codex::read_account(bin() / "codex"));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("codex exited")) << read.error();
    std::ifstream in(log);
    int starts = 0;
    for (std::string line; std::getline(in, line);) starts += line.find("\"argv\"") != std::string::npos;
    EXPECT_EQ(starts, 2) << "one retry";
    auto unstartable = runtime::block_on(codex::read_account(dir_.path() / "no-such-codex"));
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().starts_with("spawn codex: ")) << unstartable.error();
}

// Both programs read project settings from their working folder, so the
// probes must not run where another user could plant them.
TEST_F(ProviderStatusProbe, ProbesRunInThePrivateWorkingFolder) {
    test::ScopedEnv run("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
    test::ScopedEnv claude_log("FAKE_CLAUDE_LOG", (dir_.path() / "claude.log").string());
    test::ScopedEnv codex_log("FAKE_CODEX_LOG", (dir_.path() / "codex.log").string());
    test::ScopedEnv printed("FAKE_CLAUDE_AUTH_STATUS", R"({"loggedIn":false})");
    test::ScopedEnv account("FAKE_CODEX_ACCOUNT", R"({"account":null})");
    EXPECT_TRUE(probe(LocalProvider::Claude).installed);
    auto read = runtime::block_on(codex::read_account(bin() / "codex"));
    ASSERT_TRUE(read) << read.error();
    const fs::path cwd = fs::canonical(dir_.path() / "run" / "tavik" / "agent-cwd");
    EXPECT_EQ(fs::status(cwd).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const char* log : {"claude.log", "codex.log"}) {
        std::ifstream in(dir_.path() / log);
        std::string first;
        ASSERT_TRUE(std::getline(in, first)) << log;
        EXPECT_EQ(nlohmann::json::parse(first)["cwd"], cwd.string()) << log;
    }
}

TEST_F(ProviderStatusProbe, MissingProgramsAndGemini) {
    test::ScopedEnv empty("PATH", (dir_.path() / "empty").string());
    EXPECT_EQ(probe(LocalProvider::Claude), (ProviderStatus{LocalProvider::Claude}));
    ProviderStatus gemini = probe(LocalProvider::Gemini);
    EXPECT_EQ(gemini.unavailable_reason, std::string(kGeminiRefusal));
    EXPECT_FALSE(gemini.installed);
}

}  // namespace
}  // namespace tavik::local_agent::detect

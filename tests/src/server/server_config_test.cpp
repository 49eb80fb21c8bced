#include "server/server_config.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ServerSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = *config_path();
        fs::create_directories(path_.parent_path());
        fs::remove(path_);
        old_mask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_mask_);
        fs::remove(path_);
    }
    void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }

    fs::path path_;
    mode_t old_mask_ = 0;
};

TEST_F(ServerSettingsFile, LoadFallsBackToTheDefaultsOnlyForAMissingOrUnparsableFile) {
    EXPECT_EQ(ServerConfig::load(nullptr), ServerConfig{}) << "missing";
    const struct {
        const char* text;
        ServerConfig expected;
    } cases[] = {
        {"not json", ServerConfig{}},
        {R"({"base_url": "https://example.test//"})", ServerConfig{}},  // api_key missing
        {R"({"base_url": "https://a.test", "api_key": "", "base_url": "https://b.test"})", ServerConfig{}},
        {R"(["https://a.test"])", ServerConfig{}},
        {R"(["https://a.test", "", "x"])", ServerConfig{}},
        {R"(["https://a.test//", "k"])", ServerConfig{"https://a.test//", ""}},
        {R"({"base_url": "http://127.0.0.1:9000", "api_key": "k", "other": 1})", ServerConfig{"http://127.0.0.1:9000", ""}},
        // The old development origin, either spelling, slashes and spaces.
        {R"({"base_url": "http://localhost:8000", "api_key": ""})", ServerConfig{}},
        {R"({"base_url": " http://127.0.0.1:8000/// ", "api_key": ""})", ServerConfig{}},
        {R"({"base_url": "http://127.0.0.1:8001", "api_key": ""})", ServerConfig{"http://127.0.0.1:8001", ""}},
        {R"({"base_url": "https://localhost:8000", "api_key": ""})", ServerConfig{"https://localhost:8000", ""}},
    };
    for (const auto& c : cases) {
        write(c.text);
        auto loaded = ServerConfig::load(nullptr);
        ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().to_string();
        EXPECT_EQ(*loaded, c.expected) << c.text;
    }
    EXPECT_EQ((ServerConfig{"https://example.test///", ""}.normalized_base()), "https://example.test");
}

TEST_F(ServerSettingsFile, ParserMessagesNameTheKeyAndTheArrayForm) {
    const struct {
        const char* text;
        const char* message_part;
    } cases[] = {
        {R"({"api_key": ""})", "missing field `base_url`"},
        {R"({"base_url": ""})", "missing field `api_key`"},
        {R"({"base_url": "", "api_key": "", "api_key": ""})", "duplicate field `api_key`"},
        {R"(["x"])", "struct ServerConfig with 2 elements"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_server_config(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos) << parsed.error().message;
    }
}

TEST_F(ServerSettingsFile, AnAddressThatWouldCarryTokensInTheClearIsRefused) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://api.example.test", true},      {"https://api.example.test/", true},
        {"http://127.0.0.1:9", true},            {"http://localhost:4000", true},
        {"http://[::1]:4000", true},             {"http://server.example/", false},
        {"http://127.0.0.1.example.test", false}, {"ftp://127.0.0.1", false},
        {"", false},                             {"server.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_base_url(c.url).has_value(), c.accepted) << c.url;

    // A file holding one fails to load: start-up logs it and keeps the
    // built-in settings.
    write(R"({"base_url": "http://server.example/", "api_key": ""})");
    auto loaded = ServerConfig::load(nullptr);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ServerError::Kind::InvalidUrl);

    auto client = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(client);
    fs::remove(path_);
    auto refused = runtime::block_on(client->update_config(nullptr, ServerConfig{"http://server.example/", ""}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string().rfind("invalid base URL: ", 0), 0u) << refused.error().to_string();
    EXPECT_FALSE(fs::exists(path_)) << "nothing written";
    EXPECT_EQ(runtime::block_on(client->config_snapshot()), ServerConfig{}) << "memory unchanged";
}

TEST_F(ServerSettingsFile, UpdateWritesThePrettyRecordWithMode0600AndAppliesIt) {
    auto client = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(client);
    const TavikServerClient clone = *client;
    // An older, wider file is narrowed.
    write("{}");
    ::chmod(path_.c_str(), 0644);
    ASSERT_TRUE(runtime::block_on(client->update_config(nullptr, ServerConfig{"http://127.0.0.1:9//", "secret"})));
    EXPECT_EQ(slurp(path_), "{\n  \"base_url\": \"http://127.0.0.1:9//\",\n  \"api_key\": \"\"\n}");
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(runtime::block_on(clone.config_snapshot()), (ServerConfig{"http://127.0.0.1:9//", ""}))
        << "every clone sees the new settings";

    // The development origin becomes the default, on disk too; the file is
    // written again even when nothing changes.
    ASSERT_TRUE(runtime::block_on(client->update_config(nullptr, ServerConfig{"http://localhost:8000/", ""})));
    EXPECT_EQ(runtime::block_on(clone.config_snapshot()), ServerConfig{});
    fs::remove(path_);
    ASSERT_TRUE(runtime::block_on(client->update_config(nullptr, ServerConfig{})));
    EXPECT_EQ(*parse_server_config(slurp(path_)), ServerConfig{});
}

}  // namespace
}  // namespace tavik::server

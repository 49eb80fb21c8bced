#include "dreamina_mcp/dreamina_stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina::stdio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;

// A ping request of exactly `bytes` bytes.
std::string padded(int id, std::size_t bytes) {
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"method":"ping","pad":")";
    return head + std::string(bytes - head.size() - 2, 'x') + "\"}";
}

class DreaminaStdioTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        runtime()->catalogue_cache.clear();
    }
    void TearDown() override { runtime()->catalogue_cache.clear(); }

    // Runs the server over `input` to its end; the answer lines.
    std::vector<std::string> serve(const std::string& input, std::string* error = nullptr) {
        write_text(scratch_.path() / "in", input);
        const int in = ::open((scratch_.path() / "in").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open((scratch_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto ended = runtime::block_on(run_stdio_server(in, out));
        ::close(in);
        ::close(out);
        if (error != nullptr) *error = ended ? "" : ended.error();
        EXPECT_TRUE(error != nullptr || ended) << ended.error();
        const std::string text = read_text(scratch_.path() / "out");
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    test::ScratchDir scratch_{"dreamina-stdio"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
};

TEST_F(DreaminaStdioTest, AnswersRequestsInOrderAndNothingElse) {
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999"}})" "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
        R"({"jsonrpc":"2.0","id":"1","method":"initialize"})" "\r\n"
        "not json\n"
        "\n" +
        padded(7, kMaxLineBytes) + "\n" + padded(8, kMaxLineBytes + 1) + "\n" +
        R"([{"jsonrpc":"2.0","id":9,"method":"initialize"}])" "\n"
        R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})" "\n"
        R"({"jsonrpc":"2.0","id":3})" "\n"
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})" "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"ping"})";  // the last line has no line feed
    const auto lines = serve(input);
    ASSERT_EQ(lines.size(), 7u);
    const std::string init = R"("jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"tavik-dreamina","version":"0.80.0"}}})";
    EXPECT_EQ(lines[0], R"({"id":1,)" + init);
    EXPECT_EQ(lines[1], R"({"id":"1",)" + init);
    // The line of exactly the limit is read; one byte more is skipped whole.
    EXPECT_EQ(lines[2], R"({"error":{"code":-32601,"message":"method not found: ping"},"id":7,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[3], R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[4], R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[5], R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown Dreamina tool: ","type":"text"}],"isError":true}})");
    EXPECT_EQ(lines[6], R"({"error":{"code":-32601,"message":"method not found: ping"},"id":5,"jsonrpc":"2.0"})");
}

TEST_F(DreaminaStdioTest, ListsTheNineToolsAndCallsThem) {
    write_text(fixtures_ / "version.stdout", R"({"ok":true,"data":{"distribution":"global"}})");
    write_text(fixtures_ / "list.stdout", R"({"ok":true,"data":{"items":[{"model":"m","modes":[{"name":"t2i"}]}]}})");
    const auto lines = serve(R"({"id":1,"method":"tools/list"})" "\n"
                             R"({"id":2,"method":"tools/call","params":{"name":"models_explore","arguments":{"type":"image"}}})" "\n");
    ASSERT_EQ(lines.size(), 2u);
    const json list = json::parse(lines[0])["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : list) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"account_status", "login_start", "login_poll", "logout", "models_explore",
                                               "generate_image", "generate_video", "job_status", "get_result"}));
    EXPECT_EQ(list[4]["inputSchema"], json::parse(R"({"properties":{"type":{"enum":["image","video"]}},"type":"object"})"));
    EXPECT_EQ(list[5]["inputSchema"], json::parse(R"({"properties":{"params":{"type":"object"}},"required":["params"],"type":"object"})"));
    EXPECT_EQ(list[0]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");

    const json result = json::parse(lines[1])["result"];
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["structuredContent"]["items"][0]["id"], "t2i/m");
    EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump());
}

TEST_F(DreaminaStdioTest, InputThatIsNotUtf8EndsTheServerWithAnError) {
    std::string error;
    const auto lines = serve(R"({"id":1,"method":"ping"})" "\n" "\xff\xfe\n" R"({"id":2,"method":"ping"})" "\n", &error);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(error, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace tavik::dreamina::stdio

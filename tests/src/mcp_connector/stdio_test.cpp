// The stdio client against a real MCP server as its child: the SDK's
// Server on its stdio transport (tests/support/mcp/stdio_peer.mjs), which
// records what it receives and misbehaves on request.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>

#include "mcp_connector/stdio.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

template <class T>
T stdio_run(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

std::filesystem::path stdio_node_program() {
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / "node";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool stdio_child_alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

class StdioClient : public ::testing::Test {
protected:
    void SetUp() override {
        const auto node = stdio_node_program();
        ASSERT_FALSE(node.empty()) << "node is not on PATH";
        set_stdio_launch(StdioLaunch{node, {std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/stdio_peer.mjs"}});
        state_ = std::filesystem::temp_directory_path() / ("tavik-stdio-" + std::to_string(::getpid()));
    }
    void TearDown() override {
        for (const auto& used : used_) stdio::forget(used);
        set_stdio_reply_limit(kStdioReplyLimit);
        set_stdio_launch(std::nullopt);
    }

    ProfileLocation location(const std::string& profile) {
        auto made = ProfileLocation::make(profile + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                          state_);
        EXPECT_TRUE(made.has_value());
        used_.push_back(*made);
        return *made;
    }
    std::expected<ToolReply, std::string> call(const ProfileLocation& where, std::string name, json args = json::object()) {
        return stdio_run(stdio::call_tool(where, std::move(name), std::move(args)));
    }
    int pid_of(const ProfileLocation& where) { return std::stoi(call(where, "pid").value().text); }

    std::filesystem::path state_;
    std::vector<ProfileLocation> used_;
};

TEST_F(StdioClient, StartsOnceAndNumbersRequestsPerChild) {
    const auto where = location("numbers");
    const auto first = call(where, "seen");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->structured->at("seen"),
              json::parse(R"([{"id":1,"method":"initialize"},{"id":null,"method":"notifications/initialized"},
                              {"id":2,"method":"tools/call"}])"));
    EXPECT_EQ(first->text, "");
    const auto second = call(where, "seen");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->structured->at("seen").size(), 4U);
    EXPECT_EQ(second->structured->at("seen").back(), json::parse(R"({"id":3,"method":"tools/call"})"));

    // The child learns which profile it serves from its environment.
    const auto env = call(where, "env");
    ASSERT_TRUE(env.has_value()) << env.error();
    EXPECT_EQ(env->structured, (json{{"profile", where.profile()}, {"state", state_.string()}}));
}

TEST_F(StdioClient, RepliesAreFoundPastNoiseAndReadAsText) {
    const auto where = location("replies");
    struct Case {
        const char* tool;
        ToolReply reply;
    };
    const Case cases[] = {
        // Plain text, a string id and a notification come first.
        {"chatty", {.text = "said", .structured = std::nullopt, .is_error = false}},
        {"echo", {.text = "hello", .structured = std::nullopt, .is_error = false}},
        // Only text items count; an image adds nothing.
        {"mixed", {.text = "first\nsecond", .structured = std::nullopt, .is_error = false}},
        {"structured_only", {.text = "", .structured = json{{"done", true}}, .is_error = true}},
    };
    for (const auto& one : cases) {
        const auto got = call(where, one.tool, {{"text", "hello"}});
        ASSERT_TRUE(got.has_value()) << one.tool << ": " << got.error();
        EXPECT_EQ(*got, one.reply) << one.tool;
    }
}

TEST_F(StdioClient, AFailedRequestEndsTheChildAndTheNextStartsAnew) {
    const auto where = location("failures");
    const int before = pid_of(where);
    EXPECT_EQ(call(where, "fail").error(),
              R"(Dreamina MCP tools/call: {"code":-32000,"data":{"left":0},"message":"MCP error -32000: no credits"})");
    EXPECT_FALSE(stdio_child_alive(before));
    const int after = pid_of(where);
    EXPECT_NE(after, before);

    EXPECT_EQ(call(where, "exit").error(), "Dreamina MCP exited (exit status: 1)");
    const int third = pid_of(where);
    EXPECT_NE(third, after);

    // A line past the bound is not held: the call fails and the child ends.
    EXPECT_EQ(call(where, "flood").error(), "Dreamina MCP stdout: line exceeds 67108864 bytes");
    EXPECT_FALSE(stdio_child_alive(third));
}

TEST_F(StdioClient, AReplyThatNeverComesTimesOutAndKillsTheChild) {
    const auto where = location("timeout");
    const int before = pid_of(where);
    set_stdio_reply_limit(std::chrono::milliseconds(1500));
    EXPECT_EQ(call(where, "hang").error(), "Dreamina MCP tools/call timed out");
    EXPECT_FALSE(stdio_child_alive(before));
    set_stdio_reply_limit(kStdioReplyLimit);
    EXPECT_NE(pid_of(where), before);
}

TEST_F(StdioClient, ProfilesRunApartAndOneProfileWaitsItsTurn) {
    const auto slow = location("slow");
    const auto quick = location("quick");
    ASSERT_TRUE(call(slow, "echo", {{"text", "up"}}).has_value());
    ASSERT_TRUE(call(quick, "echo", {{"text", "up"}}).has_value());
    set_stdio_reply_limit(std::chrono::seconds(8));
    auto hanging = std::async(std::launch::async, [&] { return call(slow, "hang"); });
    // Let the hanging call take its slot first.
    while (true) {
        const auto probe = stdio_run(stdio::client(slow));
        if (!probe->lock.try_lock().owns_lock()) break;
        ::usleep(10000);
    }
    // Another profile answers while the first still waits.
    EXPECT_EQ(call(quick, "echo", {{"text", "meanwhile"}}).value().text, "meanwhile");
    EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The same profile queues behind the hanging call.
    EXPECT_EQ(call(slow, "echo", {{"text", "after"}}).value().text, "after");
    EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(hanging.get().error(), "Dreamina MCP tools/call timed out");
}

TEST_F(StdioClient, ListingIsOneRequestAndForgetEndsTheChild) {
    const auto where = location("listing");
    const auto tools = stdio_run(stdio::list_tools(where));
    ASSERT_TRUE(tools.has_value()) << tools.error();
    ASSERT_EQ(tools->size(), 11U);
    EXPECT_EQ(tools->front().at("name"), "echo");
    // The peer offers a next cursor; it is not followed.
    const auto seen = call(where, "seen").value().structured->at("seen");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), json{{"id", 2}, {"method", "tools/list"}}), 1);
    EXPECT_EQ(seen.size(), 4U);

    const int before = pid_of(where);
    stdio::forget(where);
    for (int waited = 0; stdio_child_alive(before) && waited < 3000; ++waited) ::usleep(10000);
    EXPECT_FALSE(stdio_child_alive(before));
    EXPECT_NE(pid_of(where), before);
}

TEST_F(StdioClient, AChildThatCannotStartLeavesTheSlotEmpty) {
    set_stdio_launch(StdioLaunch{"/nonexistent/tavik-peer", {}});
    const auto where = location("missing");
    EXPECT_EQ(call(where, "echo").error(), "Dreamina MCP start: No such file or directory");
    // A peer that is no MCP server: its output ends before any reply.
    set_stdio_launch(StdioLaunch{"/bin/sh", {"-c", "head -n 1 >/dev/null"}});
    EXPECT_EQ(call(where, "echo").error(), "Dreamina MCP exited (exit status: 0)");
    const auto empty = stdio_run(stdio::client(where));
    EXPECT_EQ(empty->client, nullptr);
}

}  // namespace
}  // namespace tavik::mcp_connector

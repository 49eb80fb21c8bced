#include "local_agent/external.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "local_agent/runtime.hpp"
#include "server/agent_turns.hpp"

namespace tavik::local_agent {
namespace {

TEST(LocalAgentModelIds, ProvidersAreNamedAfterLocal) {
    EXPECT_EQ(parse_model_id("local:claude"), (LocalModelId{LocalProvider::Claude, std::nullopt}));
    EXPECT_EQ(parse_model_id("local:codex:gpt-5"), (LocalModelId{LocalProvider::Codex, "gpt-5"}));
    EXPECT_EQ(parse_model_id("local:gemini"), (LocalModelId{LocalProvider::Gemini, std::nullopt}));
    EXPECT_EQ(parse_model_id("local:other"), std::nullopt);
    EXPECT_EQ(parse_model_id("claude"), std::nullopt);
    EXPECT_EQ(parse_model_id("external:cli-1"), std::nullopt);
}

TEST(ExternalTurnWait, TheAnswerAClosedChannelAndACancel) {
    {
        auto [sender, receiver] = runtime::oneshot<std::string>();
        std::thread answering([sender] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sender.send("all done");
        });
        EXPECT_EQ(runtime::block_on(wait_for_external_answer(std::move(receiver), {})), "all done");
        answering.join();
    }
    {
        auto pair = runtime::oneshot<std::string>();
        auto receiver = std::move(pair.second);
        { auto dropped = std::move(pair.first); }
        EXPECT_EQ(runtime::block_on(wait_for_external_answer(std::move(receiver), {})), "");
    }
    auto guard = server::agent::turn::try_claim_agent_turn(std::string("external-wait"), std::string("m-ext"));
    ASSERT_TRUE(guard);
    auto [sender, receiver] = runtime::oneshot<std::string>();
    std::atomic<int> stopped{0};
    std::thread cancelling([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server::agent::turn::request_stream_cancel(std::string("m-ext"));
    });
    auto waiting = wait_for_external_answer(std::move(receiver), [&stopped] { stopped.fetch_add(1); },
                                            std::chrono::milliseconds(20));
    EXPECT_EQ(runtime::block_on(guard->scope(std::move(waiting))), "");
    cancelling.join();
    EXPECT_EQ(stopped.load(), 1);
    sender.send("too late");
}

}  // namespace
}  // namespace tavik::local_agent

// "card.answer": the request sent to the session's window, the window's
// reply through its IPC command, and the time-out on a test clock.

#include "control/card_answers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "control/control_commands.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::control::card_answers {
namespace {

using Answered = std::expected<void, ControlError>;

class ControlCardAnswers : public ::testing::Test {
protected:
    ipc::testing::FakeApp app;
    std::shared_ptr<ExternalSessions> registry = std::make_shared<ExternalSessions>();
    std::optional<runtime::OneShotReceiver<RouteOutcome>> start;
    std::optional<runtime::OneShotReceiver<std::string>> summary;
    std::function<void()> expire;
    ipc::CommandDispatcher dispatcher;

    void SetUp() override {
        app.windows.insert("editor-2");
        app.managed().manage(registry);
        ASSERT_TRUE(register_commands(dispatcher));
        auto waiting = registry->expect(SessionInfo{"s1", "p", "x"}, "editor-2");
        ASSERT_TRUE(waiting);
        start = std::move(*waiting);  // the start still listens
        summary = registry->attach("s1", Route{}, "chat-9");
        ASSERT_TRUE(summary);
    }

    std::future<Answered> begin(CardAnswer request, std::shared_ptr<WaitStop> stop = nullptr) {
        Deadline deadline = [this](std::chrono::milliseconds limit, std::function<void()> on_expiry) {
            EXPECT_EQ(limit, std::chrono::milliseconds(10'000));
            expire = std::move(on_expiry);
            return std::function<void()>([] {});
        };
        return asio::co_spawn(runtime::async_pool(), answer(app, registry, std::move(request), Waits{deadline, ANSWER_LIMIT, std::move(stop)}),
                              asio::use_future);
    }

    nlohmann::json request_sent(std::size_t nth = 1) {
        for (int i = 0; i < 3000; ++i) {
            std::size_t seen = 0;
            for (const auto& e : app.emitted()) {
                if (e.event == EXTERNAL_CARD_ANSWER && e.label == "editor-2" && ++seen == nth) return e.payload;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no answer request";
        return nullptr;
    }

    void reply(const std::string& reply_id, std::optional<std::string> error) {
        nlohmann::json args{{"replyId", reply_id}};
        if (error) args["error"] = *error;
        ipc::testing::Recorder recorder;
        ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call("external_card_answered", args, "editor-2", &app, recorder)));
        EXPECT_EQ(ipc::testing::show(recorder.wait()), "json:null");
    }
};

TEST_F(ControlCardAnswers, TheWindowsReplyDecides) {
    auto accepted = begin(CardAnswer{"s1", "card-7", false});
    const nlohmann::json asked = request_sent();
    EXPECT_EQ(asked.at("chatSessionId"), "chat-9");
    EXPECT_EQ(asked.at("card"), "card-7");
    EXPECT_EQ(asked.at("approve"), false);
    reply(asked.at("replyId"), std::nullopt);
    EXPECT_TRUE(accepted.get());

    auto refused = begin(CardAnswer{"s1", "card-x", true});
    reply(request_sent(2).at("replyId"), "no card card-x");
    EXPECT_EQ(refused.get().error(), (ControlError{-32006, "no card card-x",
                                                   "use the card id from the waiting_for_approval result of your call"}));
}

TEST_F(ControlCardAnswers, NoReplyInTimeAndOtherFailures) {
    auto waiting = begin(CardAnswer{"s1", "card-7", true});
    const std::string reply_id = request_sent().at("replyId");
    expire();
    EXPECT_EQ(waiting.get().error(), (ControlError{-32000, "the project window did not answer", "tavik status"}));
    reply(reply_id, std::nullopt);  // too late: ignored, no error
    reply("made-up", "x");

    // Only live sessions have a window to answer in.
    ASSERT_TRUE(registry->expect(SessionInfo{"s2", "p", "x"}, "editor-3"));
    EXPECT_EQ(begin(CardAnswer{"s2", "c", true}).get().error(),
              (ControlError{-32004, "no open session s2", "tavik status lists the open sessions"}));

    app.windows.erase("editor-2");
    EXPECT_EQ(begin(CardAnswer{"s1", "c", true}).get().error(),
              (ControlError{-32000, "could not reach the project window: the window editor-2 is gone", "tavik status"}));
}

TEST_F(ControlCardAnswers, TheServersStopAnswersAWaitingAnswer) {
    const auto stop = std::make_shared<WaitStop>();
    auto waiting = begin(CardAnswer{"s1", "card-7", true}, stop);
    const std::string reply_id = request_sent().at("replyId");
    stop->stop();  // the limit itself never passes here
    EXPECT_EQ(waiting.get().error(),
              (ControlError{-32000, "could not reach the project window: command-line control stopped", "tavik status"}));
    reply(reply_id, std::nullopt);  // too late: ignored
}

}  // namespace
}  // namespace tavik::control::card_answers

#include "control/card_answers.hpp"

#include <atomic>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace tavik::control::card_answers {

runtime::Task<std::expected<void, ControlError>> answer(platform::AppHandle& app,
                                                        std::shared_ptr<ExternalSessions> registry,
                                                        CardAnswer request, Waits waits) {
    auto route = registry->card_route(request.session_id);
    if (!route) co_return std::unexpected(ControlError{-32004, std::move(route.error()), "tavik status lists the open sessions"});

    std::pair<std::string, runtime::OneShotReceiver<AnswerOutcome>> waiter = registry->await_answer();
    const std::string reply_id = waiter.first;
    const nlohmann::json asked{{"replyId", reply_id},
                               {"chatSessionId", route->chat_session_id},
                               {"card", request.card},
                               {"approve", request.approve}};
    if (!app.emit_to(route->window, EXTERNAL_CARD_ANSWER, asked)) {
        registry->answered(reply_id, AnswerOutcome(std::unexpected(std::string())));
        co_return std::unexpected(ControlError{
            -32000, "could not reach the project window: the window " + route->window + " is gone", "tavik status"});
    }

    // At the limit the waiter is withdrawn, which ends the receive.
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    const std::weak_ptr<ExternalSessions> withdraw_from = registry;
    const Deadline deadline = stoppable(waits.deadline, waits.stop);
    const std::function<void()> disarm = deadline(waits.answer_limit, [timed_out, withdraw_from, reply_id] {
        timed_out->store(true);
        if (const auto still = withdraw_from.lock()) still->answered(reply_id, AnswerOutcome(std::unexpected(std::string())));
    });
    auto receiving = waiter.second.receive();
    std::optional<AnswerOutcome> outcome = co_await std::move(receiving);
    disarm();
    if (!outcome || (timed_out->load() && !outcome->has_value())) {
        registry->answered(reply_id, AnswerOutcome(std::unexpected(std::string())));
        if (waits.stop && waits.stop->stopped()) {
            co_return std::unexpected(ControlError{
                -32000, "could not reach the project window: command-line control stopped", "tavik status"});
        }
        co_return std::unexpected(ControlError{-32000, "the project window did not answer", "tavik status"});
    }
    if (!*outcome) {
        co_return std::unexpected(ControlError{-32006, std::move(outcome->error()),
                                               "use the card id from the waiting_for_approval result of your call"});
    }
    co_return std::expected<void, ControlError>();
}

runtime::Task<std::expected<void, ControlError>> answer(platform::AppHandle& app, CardAnswer request,
                                                        std::shared_ptr<WaitStop> stop) {
    auto registry = app.managed().get<ExternalSessions>();
    if (!registry) {
        co_return std::unexpected(ControlError{-32004, "no open session " + request.session_id,
                                               "tavik status lists the open sessions"});
    }
    Waits waits;
    waits.stop = std::move(stop);
    auto answering = answer(app, std::move(registry), std::move(request), std::move(waits));
    std::expected<void, ControlError> answered = co_await std::move(answering);
    co_return answered;
}

}  // namespace tavik::control::card_answers

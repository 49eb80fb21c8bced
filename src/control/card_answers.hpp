#pragma once
// "card.answer": the command line's approval or rejection of a card goes to
// the window whose chat shows it, and the window confirms within a short
// time that it applied it.

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "control/deadline.hpp"
#include "control/external_sessions.hpp"
#include "runtime/runtime.hpp"
#include "tavik-control/control_error.hpp"
#include "tavik-control/wire.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::control::card_answers {

inline constexpr std::string_view EXTERNAL_CARD_ANSWER = "tavik://external-card-answer";
inline constexpr std::chrono::milliseconds ANSWER_LIMIT{10'000};

struct Waits {
    Deadline deadline = steady_deadline();
    std::chrono::milliseconds answer_limit = ANSWER_LIMIT;
    // The control server's stop: an answer still waiting then is answered
    // at once (none: only the limit ends the wait).
    std::shared_ptr<WaitStop> stop = nullptr;
};

runtime::Task<std::expected<void, ControlError>> answer(platform::AppHandle& app,
                                                        std::shared_ptr<ExternalSessions> registry,
                                                        CardAnswer request, Waits waits = {});

// On the application's registry.
runtime::Task<std::expected<void, ControlError>> answer(platform::AppHandle& app, CardAnswer request,
                                                        std::shared_ptr<WaitStop> stop = nullptr);

}  // namespace tavik::control::card_answers

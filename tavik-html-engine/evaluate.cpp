// Scripts whose value the host needs: evaluations and the layout audit,
// answered by the page as tagged console lines.
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/protocol.hpp"
#include "tavik-html-engine/requests.hpp"

namespace tavik::html_engine {

namespace {

template <typename Build>
std::expected<std::string, EngineError> answered_request(const std::shared_ptr<Composition::Shared>& owner,
                                                         std::mutex& serial_lock, Build build, Duration timeout) {
    if (on_main_thread()) return std::unexpected(EngineError::main_thread());
    Composition::Shared& shared = *owner;
    std::lock_guard serial(serial_lock);
    std::uint32_t id = 0;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.state.closed) return std::unexpected(closed_error(shared.state));
        id = shared.state.next_request_id();
        shared.state.evaluation_pending = true;
        shared.state.evaluation_id = id;
        shared.state.evaluation.reset();
    }
    const auto cancel = [&] {
        std::lock_guard lock(shared.mutex);
        if (shared.state.evaluation_id == id) shared.state.evaluation_pending = false;
    };
    auto browser = running_browser();
    std::weak_ptr<Composition::Shared> weak = owner;
    // A script that does not even compile answers null at once, as one that
    // throws does.
    const bool sent = browser && post(*browser, shared, "Runtime.evaluate", {{"expression", build(id)}},
                                      [weak, id](const Json& answer) {
                                          auto page = weak.lock();
                                          if (!page || !answer.contains("result") ||
                                              !answer["result"].contains("exceptionDetails")) {
                                              return;
                                          }
                                          {
                                              std::lock_guard lock(page->mutex);
                                              State& state = page->state;
                                              if (!state.evaluation_pending || state.evaluation_id != id) return;
                                              state.evaluation_pending = false;
                                              state.evaluation = std::pair{id, std::optional<std::string>("null")};
                                          }
                                          page->changed.notify_all();
                                      });
    if (!sent) {
        cancel();
        return std::unexpected(EngineError::closed());
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        State& state = shared.state;
        if (state.evaluation && state.evaluation->first == id) {
            std::string text = state.evaluation->second.value_or("null");
            state.evaluation.reset();
            return text;
        }
        if (state.closed) return std::unexpected(closed_error(state));
        if (std::chrono::steady_clock::now() >= deadline) {
            if (state.evaluation_id == id) state.evaluation_pending = false;
            return std::unexpected(EngineError::frame_timed_out());
        }
        shared.changed.wait_until(lock, deadline);
    }
}

}  // namespace

std::expected<std::string, EngineError> Composition::evaluate(std::string_view script, Duration timeout) {
    return answered_request(
        shared_, *serial_, [&](std::uint32_t id) { return evaluation_script(script, id); }, timeout);
}

std::expected<std::string, EngineError> Composition::audit_at(double time, Duration timeout) {
    return answered_request(
        shared_, *serial_, [&](std::uint32_t id) { return audit_script(time, id); }, timeout);
}

}  // namespace tavik::html_engine

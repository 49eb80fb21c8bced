// Frame requests: post the frame script, capture until the strip carries
// the request's id, hand over the picture without the strip.
#include <thread>

#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/diagnostics.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/paint.hpp"
#include "tavik-html-engine/protocol.hpp"
#include "tavik-html-engine/requests.hpp"

namespace tavik::html_engine {

namespace {

// After a capture the browser could not take, the next one waits this long.
constexpr auto kCaptureRetry = std::chrono::milliseconds(10);

// Settles once the page's readiness has and a frame was drawn after it.
constexpr std::string_view kReadyProbe =
    "Promise.resolve(window.__tavikReady).catch(() => null)"
    ".then(() => new Promise(resolve => requestAnimationFrame(() => resolve(true))))";

// Decodes a capture and offers it to the pending request; reported as the
// paint callback.
void offer_capture(Composition::Shared& shared, const std::string& base64, std::uint32_t id, double time) {
    Span span("engine_paint_callback", reinterpret_cast<std::uintptr_t>(&shared), time, id);
    span.set_outcome("unmatched_or_cancelled");
    // The PNG bytes of every frame go through one buffer per thread.
    thread_local std::vector<std::uint8_t> png;
    if (!decode_capture_base64_into(base64, png)) return;
    auto picture = decode_png_premultiplied(png);
    if (!picture || picture->width < 1 || picture->height < 1) return;
    if (copy_requested_frame(shared, picture->pixels, picture->width, picture->height)) {
        span.set_outcome("published");
    }
}

}  // namespace

Json capture_params() {
    return {{"format", "png"}, {"optimizeForSpeed", true}, {"fromSurface", true}, {"captureBeyondViewport", false}};
}

bool request_capture(Browser& browser, const std::shared_ptr<Composition::Shared>& shared, std::uint32_t id) {
    std::weak_ptr<Composition::Shared> weak = shared;
    return post(browser, *shared, "Page.captureScreenshot", capture_params(), [weak, id](const Json& answer) {
        auto page = weak.lock();
        if (!page) return;
        {
            std::lock_guard lock(page->mutex);
            State& state = page->state;
            if (!state.frame_pending || state.frame_id != id) return;
            const auto result = answer.find("result");
            state.capture = result != answer.end() ? result->value("data", std::string()) : std::string();
            state.capture_id = id;
        }
        page->changed.notify_all();
    });
}

std::expected<Frame, EngineError> Composition::frame_at(double time, Duration timeout) {
    return frame_at_with({}, time, timeout);
}

std::expected<Frame, EngineError> Composition::frame_at_with(std::string_view prelude, double time,
                                                              Duration timeout) {
    Shared& shared = *shared_;
    const auto page = identity();
    Span request_span("engine_request", page, time);
    if (on_main_thread()) {
        request_span.set_outcome("early_exit");
        return std::unexpected(EngineError::main_thread());
    }
    std::optional<Span> serial_span(std::in_place, "engine_serial_lock", page, time);
    std::lock_guard serial(*serial_);
    serial_span.reset();

    std::uint32_t id = 0;
    {
        Span state_span("engine_request_state", page, time);
        std::lock_guard lock(shared.mutex);
        if (shared.state.closed) {
            request_span.set_outcome("closed");
            return std::unexpected(closed_error(shared.state));
        }
        id = shared.state.next_request_id();
        state_span.set_request(id);
        shared.state.frame_pending = true;
        shared.state.frame_id = id;
        shared.state.frame_time = time;
        shared.state.painted.reset();
        shared.state.capture.reset();
    }
    request_span.set_request(id);
    const auto cancel = [&] {
        std::lock_guard lock(shared.mutex);
        if (shared.state.frame_id == id) shared.state.frame_pending = false;
    };

    auto browser = running_browser();
    {
        Span post_span("engine_post_ui", page, time, id);
        std::string script(prelude);
        script += frame_script(time, id);
        const bool traced = frame_diagnostic_sink() != nullptr;
        const auto posted = traced ? MonoClock::now() : MonoClock::time_point{};
        std::weak_ptr<Browser> weak_browser = browser;
        std::weak_ptr<Shared> weak_page = shared_;
        const bool sent =
            browser && post(*browser, shared, "Runtime.evaluate", {{"expression", std::move(script)}},
                            [weak_browser, weak_page, id, time, posted, traced](const Json&) {
                                if (traced) {
                                    report_phase({.time = time,
                                                  .request = id,
                                                  .started = posted,
                                                  .ended = MonoClock::now(),
                                                  .phase = "engine_ui_execute",
                                                  .page = reinterpret_cast<std::uintptr_t>(weak_page.lock().get())});
                                }
                                // The script ran: its paint can be captured now.
                                auto b = weak_browser.lock();
                                auto p = weak_page.lock();
                                if (b && p) request_capture(*b, p, id);
                            });
        if (traced) {
            report_phase({.time = time,
                          .request = id,
                          .started = posted,
                          .ended = MonoClock::now(),
                          .phase = "engine_ui_dispatch_lag",
                          .page = page});
        }
        if (!sent) {
            cancel();
            request_span.set_outcome("closed");
            return std::unexpected(EngineError::closed());
        }
    }

    Span wait_span("engine_paint_wait", page, time, id);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        State& state = shared.state;
        if (state.painted && state.painted->id == id) {
            PaintedFrame painted = std::move(*state.painted);
            state.painted.reset();
            state.unanswered_time = {};
            state.readiness_time = {};
            request_span.set_outcome("answered");
            return Frame{painted.pixels ? std::move(*painted.pixels) : std::vector<std::uint8_t>{}, painted.time,
                         painted.width, painted.height};
        }
        if (state.closed) {
            request_span.set_outcome("closed");
            return std::unexpected(closed_error(state));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (state.frame_id == id) state.frame_pending = false;
            state.capture.reset();
            const bool hung = state.unanswered(id, timeout);
            lock.unlock();
            if (hung) {
                shared.changed.notify_all();
                if (browser) browser->client().send("Target.closeTarget", {{"targetId", shared.target_id}}, "");
            }
            request_span.set_outcome("timed_out");
            return std::unexpected(EngineError::frame_timed_out());
        }
        if (state.capture && state.capture_id == id) {
            std::string capture = std::move(*state.capture);
            state.capture.reset();
            lock.unlock();
            if (capture.empty()) {
                // The browser could not take it (the page is busy or going).
                std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
                    kCaptureRetry, std::max<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now(),
                                                                      std::chrono::nanoseconds(0))));
            } else {
                offer_capture(shared, capture, id, time);
            }
            lock.lock();
            if (state.frame_pending && state.frame_id == id && !state.closed) {
                // A page waiting on its readiness is captured again once it
                // is ready, not meanwhile.
                const bool probe = state.readiness_wait && state.readiness_id == id && state.ready_probe_id != id;
                if (probe) state.ready_probe_id = id;
                lock.unlock();
                bool sent = false;
                if (browser && probe) {
                    std::weak_ptr<Browser> weak_browser = browser;
                    std::weak_ptr<Shared> weak_page = shared_;
                    sent = post(*browser, shared, "Runtime.evaluate",
                                {{"expression", kReadyProbe}, {"awaitPromise", true}},
                                [weak_browser, weak_page, id](const Json&) {
                                    auto b = weak_browser.lock();
                                    auto p = weak_page.lock();
                                    if (b && p) request_capture(*b, p, id);
                                });
                } else if (browser) {
                    sent = request_capture(*browser, shared_, id);
                }
                if (!sent) {
                    cancel();
                    request_span.set_outcome("closed");
                    return std::unexpected(EngineError::closed());
                }
                lock.lock();
            }
            continue;
        }
        shared.changed.wait_until(lock, deadline);
    }
}

}  // namespace tavik::html_engine

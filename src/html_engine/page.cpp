#include "html_engine/page.hpp"

#include <fmt/format.h>
#include <sstream>
#include <thread>

#include "html_engine/diagnostics.hpp"
#include "html_engine/host.hpp"
#include "preview/program_overlay.hpp"
#include "preview/tick_capture.hpp"
#include "tavik-html-engine/composition.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::html_engine::page";
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

class EngineComposition final : public PageComposition {
public:
    explicit EngineComposition(html_engine::Composition composition) : composition_(std::move(composition)) {}
    std::expected<html_engine::Frame, html_engine::EngineError> frame_at_with(std::string_view prelude, double time,
                                                                             Duration timeout) override {
        return composition_.frame_at_with(prelude, time, timeout);
    }
    std::expected<std::string, html_engine::EngineError> evaluate(std::string_view script,
                                                                 Duration timeout) override {
        return composition_.evaluate(script, timeout);
    }
    std::expected<std::string, html_engine::EngineError> audit_at(double time, Duration timeout) override {
        return composition_.audit_at(time, timeout);
    }
    double set_scale(double scale) override { return composition_.set_scale(scale); }
    double scale() const override { return composition_.scale(); }
    bool is_hung() const override { return composition_.is_hung(); }
    bool is_closed() const override { return composition_.is_closed(); }
    std::optional<std::string> failure() const override { return composition_.failure(); }
    std::uintptr_t identity() const override { return composition_.identity(); }

private:
    html_engine::Composition composition_;
};

diagnostics::PageRef page_ref(const Page& page) {
    return {reinterpret_cast<std::uintptr_t>(&page), page.width(), page.height()};
}

std::string thread_text() {
    std::ostringstream out;
    out << std::this_thread::get_id();
    return out.str();
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::unique_ptr<PageComposition> adapt(html_engine::Composition composition) {
    return std::make_unique<EngineComposition>(std::move(composition));
}

PageOptions Page::process_options() {
    return PageOptions{.ahead = html_page_ahead::Settings::process(), .oneshot = diagnostics::oneshot(),
                       .paint_events = diagnostics::enabled()};
}

Page::Page(std::unique_ptr<PageComposition> composition, std::uint32_t width, std::uint32_t height,
           const PageOptions& options)
    : composition_(std::move(composition)), width_(width), height_(height), oneshot_(options.oneshot),
      paint_events_(options.paint_events) {
    state.ahead.settings = options.ahead;
}

Page::~Page() = default;

std::shared_ptr<Page> Page::make(std::unique_ptr<PageComposition> composition, std::uint32_t width,
                                 std::uint32_t height, PageOptions options) {
    std::shared_ptr<Page> page(new Page(std::move(composition), width, height, options));
    page->self_ = page;
    return page;
}

std::string render_prelude(const StateText& state) {
    return "window.__tavikState=" + (state ? *state : std::string("null")) + ";";
}

std::expected<FramePtr, html_composition_frames::FrameRenderError> render_result(PageComposition& composition,
                                                                                 const StateText& state,
                                                                                 Duration limit, double time) {
    auto frame = composition.frame_at_with(render_prelude(state), time, limit);
    if (!frame) {
        log::warn(kLogTarget, "html engine: frame unavailable",
                  {{"time_secs", fmt::format("{}", time)}, {"error", frame.error().to_string()}});
        return std::unexpected(html_engine::engine_error(frame.error(), limit));
    }
    return std::make_shared<const preview::OverlayFrame>(
        preview::OverlayFrame{std::move(frame->pixels), frame->time, frame->width, frame->height});
}

void invalidate(PageState& state) {
    state.ahead.ready.clear();
    state.ahead.frame_bytes = 0;
    ++state.epoch;
    if (state.ahead.plan) state.ahead.plan->depth = 2;
}

void start_work(Page& page, std::unique_lock<std::mutex>& /*state_lock*/) {
    if (page.state.working) return;
    if (!page.state.ahead.next_work()) return;
    page.state.working = true;
    std::shared_ptr<Page> shared = page.shared();
    if (page.oneshot()) {
        std::thread([shared = std::move(shared)] { work(*shared); }).detach();
    } else {
        page.worker.wake(shared, [](Page& p) { work(p); });
    }
}

FramePtr frame(Page& page, const StateText& state, double time) {
    const Clock::time_point entry = Clock::now();
    const FrameKey key = FrameKey::at(time, state);
    const Clock::time_point deadline = entry + kFrameWait;
    FramePtr result;
    {
        std::unique_lock lock =
            preview::tick_capture::measure("html_queue_lock", [&] { return std::unique_lock(page.state_mutex); });
        html_page_ahead::Ahead& ahead = page.state.ahead;
        const std::optional<double> previous = std::exchange(ahead.last_ask, time);
        const std::optional<double> step = html_page_ahead::playback_step(previous, time, ahead.settings);
        if (step && diagnostics::chrome_trace_requested()) diagnostics::chrome_trace_once();
        preview::tick_capture::measure("html_request_plan", [&] { ahead.ask(key, step, time); });
        if (diagnostics::scrub_lines()) {
            preview::tick_capture::measure("html_request_diagnostics", [&] {
                diagnostics::write_line(diagnostics::ask_line(time, page_ref(page), step, ahead.underway(key)));
            });
        }
        for (;;) {
            result = preview::tick_capture::measure("html_ready_take", [&] { return ahead.take(key); });
            preview::tick_capture::measure("html_worker_schedule", [&] { start_work(page, lock); });
            if (result) break;
            // The worker gave the request up after a failed render.
            if (!ahead.is_asked(key)) break;
            if (Clock::now() >= deadline) {
                ahead.give_up(key);
                break;
            }
            page.changed.wait_until(lock, deadline);
        }
    }
    const Clock::time_point done = Clock::now();
    const double elapsed = ms_between(entry, done);
    if (elapsed > 100) {
        log::warn(kLogTarget, "html engine: slow overlay frame",
                  {{"time_secs", fmt::format("{}", time)}, {"elapsed_ms", fmt::format("{:.1f}", elapsed)}});
    }
    if (preview::tick_capture::enabled()) {
        preview::tick_capture::record_span_with_cpu("html_frame_wait", entry, done, std::nullopt);
        if (!result) preview::tick_capture::record_span_with_cpu("html_frame_unavailable", done, done, std::nullopt);
    }
    if (diagnostics::scrub_lines()) {
        diagnostics::write_line(diagnostics::answer_line(time, elapsed, page_ref(page), result != nullptr));
    }
    return result;
}

void warm(Page& page, double time, const StateText& state, std::optional<double> step) {
    if (diagnostics::html_lines()) diagnostics::write_line(diagnostics::warm_line(time, page_ref(page), step));
    std::unique_lock lock(page.state_mutex);
    page.state.ahead.warm(FrameKey::at(time, state), step, time);
    start_work(page, lock);
}

bool prepare_start(Page& page, const StartRequest& request) {
    warm(page, request.start, request.state, request.step);
    std::unique_lock lock(page.state_mutex);
    const html_page_ahead::Ahead& ahead = page.state.ahead;
    const std::uint64_t n = std::abs(request.step) <= 0.25
                                ? std::min<std::uint64_t>(html_page_ahead::depth(ahead.frame_bytes, ahead.settings), 3)
                                : 1;
    for (;;) {
        if (ahead.startup_ready(request.start, request.step, n, request.state)) return true;
        if (Clock::now() >= request.deadline) return false;
        page.changed.wait_until(lock, request.deadline);
    }
}

void work(Page& page) {
    const bool events = page.paint_events();
    for (;;) {
        std::unique_lock lock(page.state_mutex);
        html_page_ahead::Ahead& ahead = page.state.ahead;
        std::optional<html_page_ahead::Work> next = ahead.next_work();
        if (!next) {
            page.state.working = false;
            return;
        }
        ahead.in_flight = next->key;
        const std::uint64_t epoch = page.state.epoch;
        const bool asked = ahead.is_asked(next->key);
        const bool warmed = ahead.wanted && ahead.wanted->key == next->key;
        lock.unlock();

        const Clock::time_point begin = Clock::now();
        auto result = render_result(page.composition(), next->key.state, kRenderLimit, next->time);
        const Clock::time_point rendered_at = Clock::now();
        lock.lock();
        const Clock::time_point locked_at = Clock::now();
        const std::uint64_t ready_before = ahead.ready.size();
        FramePtr frame = result ? *result : nullptr;
        if (page.state.epoch == epoch) {
            ahead.rendered(next->key, frame);
        } else {
            ahead.in_flight.reset();
        }
        lock.unlock();
        page.changed.notify_all();

        if (events) {
            const double now = diagnostics::clock_ms();
            diagnostics::record(html_engine::WorkerEvent{
                .kind = "paint",
                .page = reinterpret_cast<std::uintptr_t>(&page),
                .begin_ms = now,
                .end_ms = now,
                .time_secs = next->time,
                .paint = {.engine_page = page.composition().identity(),
                          .time_secs = next->time,
                          .elapsed_ms = ms_between(begin, Clock::now()),
                          .render_ms = ms_between(begin, rendered_at),
                          .publish_wait_ms = ms_between(rendered_at, locked_at),
                          .width = frame ? frame->width : 0,
                          .height = frame ? frame->height : 0,
                          .ready = ready_before,
                          .asked = asked,
                          .warm = warmed}});
        } else if (diagnostics::html_lines()) {
            diagnostics::write_line(diagnostics::ahead_line({.time = next->time,
                                                             .elapsed_ms = ms_between(begin, Clock::now()),
                                                             .ready = ready_before,
                                                             .asked = asked,
                                                             .warm = warmed,
                                                             .render_ms = ms_between(begin, rendered_at),
                                                             .publish_wait_ms = ms_between(rendered_at, locked_at),
                                                             .worker = thread_text()},
                                                            page_ref(page)));
        }
    }
}

double set_scale(Page& page, double scale) {
    std::lock_guard lock(page.state_mutex);
    const double previous = page.composition().set_scale(scale);
    if (previous != scale) invalidate(page.state);
    return previous;
}

bool take_edit(Page& page, std::string_view script) {
    std::lock_guard edit(page.edit_lock);
    auto value = page.composition().evaluate(script, kEditLimit);
    const bool taken = value && trimmed(*value) == "true";
    {
        std::lock_guard lock(page.state_mutex);
        invalidate(page.state);
    }
    return taken;
}

}  // namespace tavik::html_engine_host

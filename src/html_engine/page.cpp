#include "html_engine/page.hpp"

#include <fmt/format.h>
#include <sstream>
#include <thread>

#include "html_engine/diagnostics.hpp"
#include "html_engine/host.hpp"
#include "html_engine/page_twins.hpp"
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

// The first paint of a twin, as the host gives a page it opens: its
// answer does not matter.
constexpr Duration kTwinFirstFrameLimit = std::chrono::milliseconds(250);

class EngineComposition final : public PageComposition {
public:
    EngineComposition(html_engine::Composition composition, CompositionReopener reopen)
        : composition_(std::move(composition)), reopen_(std::move(reopen)) {}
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
    std::unique_ptr<PageComposition> open_twin() override {
        if (!reopen_) return nullptr;
        auto opened = reopen_(composition_.scale());
        if (!opened) {
            log::warn(kLogTarget, "html engine: twin page did not open", {{"error", opened.error().to_string()}});
            return nullptr;
        }
        (void)opened->frame_at_with("", 0.0, kTwinFirstFrameLimit);
        return std::make_unique<EngineComposition>(std::move(*opened), reopen_);
    }

private:
    html_engine::Composition composition_;
    CompositionReopener reopen_;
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

std::unique_ptr<PageComposition> adapt(html_engine::Composition composition, CompositionReopener reopen) {
    return std::make_unique<EngineComposition>(std::move(composition), std::move(reopen));
}

PageOptions Page::process_options() {
    return PageOptions{.ahead = html_page_ahead::Settings::process(), .oneshot = diagnostics::oneshot(),
                       .paint_events = diagnostics::enabled()};
}

Page::Page(std::unique_ptr<PageComposition> composition, std::uint32_t width, std::uint32_t height,
           const PageOptions& options)
    : composition_(std::move(composition)), width_(width), height_(height), oneshot_(options.oneshot),
      paint_events_(options.paint_events), most_twins_(options.most_twins),
      twin_idle_limit_(options.twin_idle_limit) {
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
    if (!page.state.ahead.next_work()) return;
    for (const std::shared_ptr<PageTwin>& twin : page.state.twins) {
        if (twin->working) continue;
        twin->working = true;
        wake_twin(page, twin);
    }
    if (page.state.working) return;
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

void work(Page& page) { work_with(page, nullptr); }

void work_with(Page& page, PageTwin* twin) {
    const bool events = page.paint_events();
    PageComposition& composition = twin ? *twin->composition : page.composition();
    for (;;) {
        std::unique_lock lock(page.state_mutex);
        html_page_ahead::Ahead& ahead = page.state.ahead;
        std::optional<html_page_ahead::Work> next = ahead.next_work();
        if (!next || (twin && !is_twin_of(page.state, *twin))) {
            (twin ? twin->working : page.state.working) = false;
            return;
        }
        if (twin) {
            ahead.twins_in_flight.push_back(next->key);
        } else {
            ahead.in_flight = next->key;
        }
        const std::uint64_t epoch = page.state.epoch;
        const bool asked = ahead.is_asked(next->key);
        const bool warmed = ahead.wanted && ahead.wanted->key == next->key;
        lock.unlock();

        const Clock::time_point begin = Clock::now();
        auto result = render_result(composition, next->key.state, kRenderLimit, next->time);
        const Clock::time_point rendered_at = Clock::now();
        lock.lock();
        const Clock::time_point locked_at = Clock::now();
        const std::uint64_t ready_before = ahead.ready.size();
        FramePtr frame = result ? *result : nullptr;
        if (twin && !frame) {
            // The page's own composition renders it instead; a page whose
            // twin failed renders alone from now on.
            ahead.drop_twin_flight(next->key);
            std::erase_if(page.state.twins, [&](const auto& t) { return t.get() == twin; });
            page.state.no_twins = true;
            twin->working = false;
            start_work(page, lock);
            lock.unlock();
            page.changed.notify_all();
            return;
        }
        if (page.state.epoch != epoch) {
            if (twin) {
                ahead.drop_twin_flight(next->key);
            } else {
                ahead.in_flight.reset();
            }
        } else if (twin) {
            ahead.twin_rendered(next->key, frame);
        } else {
            ahead.rendered(next->key, frame);
        }
        if (frame) open_twin_when_behind(page, rendered_at - begin);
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
                .paint = {.engine_page = composition.identity(),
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
    for (const std::shared_ptr<PageTwin>& twin : page.state.twins) twin->composition->set_scale(scale);
    const double previous = page.composition().set_scale(scale);
    if (previous != scale) invalidate(page.state);
    return previous;
}

bool take_edit(Page& page, std::string_view script) {
    std::lock_guard edit(page.edit_lock);
    auto value = page.composition().evaluate(script, kEditLimit);
    const bool taken = value && trimmed(*value) == "true";
    std::vector<std::shared_ptr<PageTwin>> retired;
    {
        std::lock_guard lock(page.state_mutex);
        invalidate(page.state);
        // The twins loaded the document before the edit.
        retired = retire_twins(page.state);
    }
    return taken;
}

}  // namespace tavik::html_engine_host

#include "tavik-mlt/gates.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tavik-mlt/scrub_diag.hpp"

namespace tavik::mlt {

namespace {

class SteadyClock final : public GateClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Render threads may still ask the gates for the time while the process
// exits; neither the clock nor the process's gates are ever destroyed.
SteadyClock& steady_clock() {
    static SteadyClock* clock = new SteadyClock;
    return *clock;
}

}  // namespace

std::string_view render_priority_name(RenderPriority priority) {
    return priority == RenderPriority::Foreground ? "Foreground" : "Background";
}

RenderGates::RenderGates(GateClock* clock, bool diagnostics)
    : clock_(clock != nullptr ? clock : &steady_clock()), diagnostics_(diagnostics) {}

RenderGates& RenderGates::process() {
    static RenderGates* gates = new RenderGates(nullptr, scrub_diag_enabled());
    return *gates;
}

std::chrono::steady_clock::time_point RenderGates::clock_now() { return clock_->now(); }

std::uint64_t RenderGates::render_clock_ms() {
    const auto now = clock_now();
    std::call_once(epoch_once_, [&] { epoch_ = now; });
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch_).count();
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

void RenderGates::note_foreground_render() { last_foreground_ms_.store(render_clock_ms()); }

bool RenderGates::foreground_render_pending() const {
    return foreground_waiting_.load() != 0 || foreground_holds_.load() != 0;
}

bool RenderGates::foreground_recently_rendered() {
    const auto last = last_foreground_ms_.load();
    if (last == kNever) return false;
    const auto now = render_clock_ms();
    const auto since = now > last ? now - last : 0;
    return since < static_cast<std::uint64_t>(kForegroundQuietPeriod.count());
}

bool RenderGates::foreground_in_the_way() {
    return foreground_render_pending() || foreground_recently_rendered();
}

void RenderGates::add_foreground_hold() { foreground_holds_.fetch_add(1); }
void RenderGates::remove_foreground_hold() { foreground_holds_.fetch_sub(1); }

std::chrono::nanoseconds RenderGates::take_foreground() {
    const auto asked = clock_now();
    foreground_waiting_.fetch_add(1);
    frame_render_.lock();
    foreground_waiting_.fetch_sub(1);
    return clock_now() - asked;
}

bool RenderGates::take_background(std::optional<std::chrono::nanoseconds> max_wait,
                                  const CancelQuery& is_cancelled) {
    const auto entered = clock_now();
    const auto cancelled = [&] { return is_cancelled && is_cancelled(); };
    const auto out_of_time = [&] { return max_wait && clock_now() - entered >= *max_wait; };
    if (cancelled()) return false;
    for (;;) {
        if (out_of_time()) return false;
        while (foreground_in_the_way()) {
            if (cancelled() || out_of_time()) return false;
            clock_->sleep_for(kBackgroundPollInterval);
        }
        if (!frame_render_.try_lock()) {
            if (cancelled() || out_of_time()) return false;
            clock_->sleep_for(kBackgroundPollInterval);
            if (cancelled()) return false;
            continue;
        }
        if (foreground_in_the_way()) {
            frame_render_.unlock();
            if (cancelled()) return false;
            continue;
        }
        if (cancelled()) {
            frame_render_.unlock();
            return false;
        }
        return true;
    }
}

void RenderGates::report_foreground_render(std::chrono::nanoseconds waited,
                                           std::chrono::nanoseconds ran) {
    if (!diagnostics_) return;
    std::fprintf(stderr, "[scrub_diag] mlt_gate priority=Foreground wait_ms=%s render_ms=%s\n",
                 milliseconds_one_decimal(waited).c_str(), milliseconds_one_decimal(ran).c_str());
}

void RenderGates::report_slow_render(std::chrono::nanoseconds elapsed) {
    if (!diagnostics_) return;
    std::fprintf(stderr, "[scrub_diag] mlt_gate priority=Background wait_ms=0.0 render_ms=%s\n",
                 milliseconds_one_decimal(elapsed).c_str());
}

ForegroundRenderHold::ForegroundRenderHold(RenderGates& gates) : gates_(gates) {
    gates_.add_foreground_hold();
}

ForegroundRenderHold::~ForegroundRenderHold() { gates_.remove_foreground_hold(); }

void note_foreground_render() { RenderGates::process().note_foreground_render(); }
bool foreground_render_pending() { return RenderGates::process().foreground_render_pending(); }
bool foreground_recently_rendered() { return RenderGates::process().foreground_recently_rendered(); }
void report_slow_render(std::chrono::nanoseconds elapsed) {
    RenderGates::process().report_slow_render(elapsed);
}

}  // namespace tavik::mlt

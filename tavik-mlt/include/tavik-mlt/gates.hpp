#pragma once
// Process-wide serialisation of MLT work. MLT's service factory, graph
// building and frame decoding must not run freely in parallel, so three
// gates serialise them; interactive (foreground) renders overtake background
// work, which polls instead of blocking and stays away for a while after
// each foreground render.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tavik::mlt {

enum class RenderPriority { Foreground, Background };

std::string_view render_priority_name(RenderPriority priority);

// The time source of the gates. Tests give their own to count waits.
class GateClock {
public:
    virtual ~GateClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The caller's "give up?" query, asked while a background request waits.
using CancelQuery = std::function<bool()>;

// How long background work keeps away after a foreground render, and how
// often it looks again.
inline constexpr std::chrono::milliseconds kForegroundQuietPeriod{350};
inline constexpr std::chrono::milliseconds kBackgroundPollInterval{2};
// The wait a background frame render or probe allows itself for the gate.
inline constexpr std::chrono::milliseconds kBackgroundMaxWait{1500};

// The gates with their counters and render clock. One exists per process
// (`process()`); tests make their own with an injected clock.
class RenderGates {
public:
    // `clock` must outlive the gates; null means the system's steady clock.
    explicit RenderGates(GateClock* clock = nullptr, bool diagnostics = false);
    RenderGates(const RenderGates&) = delete;
    RenderGates& operator=(const RenderGates&) = delete;

    // The process's gates, created on first use; diagnostics follow
    // TAVIK_SCRUB_DIAG being exactly "1".
    static RenderGates& process();

    template <typename F>
    std::invoke_result_t<F> with_service_factory_gate(F&& f) {
        std::lock_guard held(service_factory_);
        return std::forward<F>(f)();
    }

    template <typename F>
    std::invoke_result_t<F> with_graph_construction_gate(F&& f) {
        std::lock_guard held(graph_construction_);
        return std::forward<F>(f)();
    }

    // Runs `f` while no source is being opened or decoded, for moving or
    // removing a media file out from under the engine. MLT's file producer
    // opens its file by name up to three times in a row (and again at its
    // first frame) and does not check the later opens: a file gone in
    // between crashes the process. Takes the decoder gate, then the service
    // factory gate, the order in which a probe nests them.
    template <typename F>
    std::invoke_result_t<F> with_sources_unopened(F&& f) {
        take_foreground();
        DecoderRelease release{this};
        std::lock_guard opening(service_factory_);
        return std::forward<F>(f)();
    }

    // Runs `f` holding the decoder gate; nothing when a background caller
    // gave up (cancelled, or `max_wait` passed) before the gate was taken.
    template <typename F, typename R = std::invoke_result_t<F>>
    std::optional<R> with_decoder_gate_cancellable(RenderPriority priority,
                                                   std::optional<std::chrono::nanoseconds> max_wait,
                                                   const CancelQuery& is_cancelled,
                                                   bool record_foreground, F&& f) {
        if (priority == RenderPriority::Foreground) {
            const auto waited = take_foreground();
            DecoderRelease release{this};
            const auto started = clock_now();
            std::optional<R> result{std::forward<F>(f)()};
            if (record_foreground) note_foreground_render();
            report_foreground_render(waited, clock_now() - started);
            return result;
        }
        if (!take_background(max_wait, is_cancelled)) return std::nullopt;
        DecoderRelease release{this};
        const auto started = clock_now();
        std::optional<R> result{std::forward<F>(f)()};
        report_slow_render(clock_now() - started);
        return result;
    }

    void note_foreground_render();
    bool foreground_render_pending() const;
    bool foreground_recently_rendered();
    void report_slow_render(std::chrono::nanoseconds elapsed);

    // Counted by ForegroundRenderHold.
    void add_foreground_hold();
    void remove_foreground_hold();

    bool diagnostics() const { return diagnostics_; }

private:
    struct DecoderRelease {
        RenderGates* gates;
        ~DecoderRelease() { gates->frame_render_.unlock(); }
    };

    std::chrono::steady_clock::time_point clock_now();
    // Milliseconds on the render clock, whose epoch is its first reading.
    std::uint64_t render_clock_ms();
    std::chrono::nanoseconds take_foreground();
    bool take_background(std::optional<std::chrono::nanoseconds> max_wait,
                         const CancelQuery& is_cancelled);
    bool foreground_in_the_way();
    void report_foreground_render(std::chrono::nanoseconds waited, std::chrono::nanoseconds ran);

    GateClock* clock_;
    bool diagnostics_;
    std::mutex service_factory_;
    std::mutex graph_construction_;
    std::mutex frame_render_;
    std::atomic<std::uint64_t> foreground_waiting_{0};
    std::atomic<std::uint64_t> foreground_holds_{0};
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};
    std::atomic<std::uint64_t> last_foreground_ms_{kNever};
    std::once_flag epoch_once_;
    std::chrono::steady_clock::time_point epoch_{};
};

// Keeps background MLT work away while it lives (playback, scrubbing).
class ForegroundRenderHold {
public:
    explicit ForegroundRenderHold(RenderGates& gates = RenderGates::process());
    ~ForegroundRenderHold();
    ForegroundRenderHold(const ForegroundRenderHold&) = delete;
    ForegroundRenderHold& operator=(const ForegroundRenderHold&) = delete;

private:
    RenderGates& gates_;
};

// The process gates, by function.
template <typename F>
std::invoke_result_t<F> with_service_factory_gate(F&& f) {
    return RenderGates::process().with_service_factory_gate(std::forward<F>(f));
}
template <typename F>
std::invoke_result_t<F> with_graph_construction_gate(F&& f) {
    return RenderGates::process().with_graph_construction_gate(std::forward<F>(f));
}
template <typename F>
std::invoke_result_t<F> with_sources_unopened(F&& f) {
    return RenderGates::process().with_sources_unopened(std::forward<F>(f));
}
template <typename F, typename R = std::invoke_result_t<F>>
std::optional<R> with_decoder_gate_cancellable(RenderPriority priority,
                                               std::optional<std::chrono::nanoseconds> max_wait,
                                               const CancelQuery& is_cancelled,
                                               bool record_foreground, F&& f) {
    return RenderGates::process().with_decoder_gate_cancellable(
        priority, max_wait, is_cancelled, record_foreground, std::forward<F>(f));
}
void note_foreground_render();
bool foreground_render_pending();
bool foreground_recently_rendered();
void report_slow_render(std::chrono::nanoseconds elapsed);

}  // namespace tavik::mlt

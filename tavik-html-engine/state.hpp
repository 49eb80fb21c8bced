#pragma once
// The shared state of one composition: what the reader thread's handlers
// fill and the blocked caller waits on, under one mutex and condition
// variable. The hang rule and the request ids are pure functions of it.

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/request_filter.hpp"

namespace tavik::html_engine {

// Readiness waits longer than this in total close the page.
inline constexpr std::chrono::seconds kReadinessLimit{60};
// Unacknowledged frame time-outs longer than this in total close the page.
inline constexpr std::chrono::seconds kUnansweredLimit{10};

enum class PdfResult { None, Pending, Succeeded, Failed };

struct PaintedFrame {
    std::uint32_t id = 0;
    std::optional<std::vector<std::uint8_t>> pixels;
    double time = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct State {
    bool frame_pending = false;
    std::uint32_t frame_id = 0;
    double frame_time = 0;

    std::optional<std::string> failure;
    std::optional<PaintedFrame> painted;

    std::optional<std::pair<std::uint32_t, std::optional<std::string>>> evaluation;
    bool evaluation_pending = false;
    std::uint32_t evaluation_id = 0;

    bool readiness_wait = false;
    std::uint32_t readiness_id = 0;
    std::chrono::nanoseconds unanswered_time{0};
    std::chrono::nanoseconds readiness_time{0};

    std::uint32_t counter = 0;
    bool loaded = false;
    // The page's own navigation was asked for: load events count from now.
    bool navigating = false;
    bool closed = false;
    bool hung = false;
    PdfResult pdf = PdfResult::None;
    // The decoded answer of the last PDF print (base64 text).
    std::string pdf_data;

    // A capture the browser sent for the pending frame request, not yet
    // decoded (base64 PNG text), and the request it was taken for.
    std::optional<std::string> capture;
    std::uint32_t capture_id = 0;
    // The request whose captures wait for the page's readiness to settle
    // (instead of capturing an unchanged page over and over).
    std::uint32_t ready_probe_id = 0;

    // Next = (counter + 1) mod 2^24, 0 replaced by 1; stored as the counter.
    std::uint32_t next_request_id();

    // The hang rule after a frame request `id` timed out: true when it
    // declared the page hung (closed, hung, failure set or cleared).
    bool unanswered(std::uint32_t id, std::chrono::nanoseconds timeout);
};

// The engine's side of one page: its state and what the reader thread
// needs to route protocol messages to it.
struct Composition::Shared {
    Shared(std::uint32_t width, std::uint32_t height, bool document, double scale, RequestFilter filter);

    double scale() const { return std::bit_cast<double>(scale_bits.load(std::memory_order_acquire)); }
    // Answers the previous scale.
    double exchange_scale(double value) {
        return std::bit_cast<double>(scale_bits.exchange(std::bit_cast<std::uint64_t>(value)));
    }

    std::atomic<std::uint64_t> scale_bits;
    std::mutex mutex;
    std::condition_variable changed;
    State state;
    const std::uint32_t width;
    const std::uint32_t height;
    const bool document;
    const RequestFilter filter;

    // Set once the target exists (under mutex).
    std::string target_id;
    std::string session_id;
    // The main frame's id, learnt from Page.frameNavigated / getFrameTree.
    std::string main_frame_id;
};

// The paint path: decodes the strip of a width × height BGRA buffer against
// the pending frame request and, when it carries that id, keeps the buffer
// cut to the picture above the strip as the painted frame and wakes the
// waiters. True when it published a frame (the buffer is taken then).
bool copy_requested_frame(Composition::Shared& shared, std::vector<std::uint8_t>& bgra, std::uint32_t width,
                          std::uint32_t height);

// The console path: handles a page's console line (frame pending, frame
// error, audit answers); true when it was one of the protocol's lines.
// `close_page` is set when a page error closed the composition (its target
// is then to be closed).
bool handle_console_message(Composition::Shared& shared, std::string_view message, bool& close_page);

}  // namespace tavik::html_engine

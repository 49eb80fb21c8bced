#include "tavik-html-engine/state.hpp"

#include <cstring>

#include "tavik-html-engine/diagnostics.hpp"
#include "tavik-html-engine/paint.hpp"
#include "tavik-html-engine/protocol.hpp"

namespace tavik::html_engine {

namespace {

constexpr std::uint32_t kIdMask = (1u << kStripBits) - 1;

std::chrono::seconds whole_seconds(std::chrono::nanoseconds total) {
    return std::chrono::duration_cast<std::chrono::seconds>(total);
}

}  // namespace

Composition::Shared::Shared(std::uint32_t width_, std::uint32_t height_, bool document_, double scale_,
                            RequestFilter filter_)
    : scale_bits(std::bit_cast<std::uint64_t>(scale_)),
      width(width_),
      height(height_),
      document(document_),
      filter(std::move(filter_)) {}

std::uint32_t State::next_request_id() {
    std::uint32_t next = (counter + 1) & kIdMask;
    if (next == 0) next = 1;
    counter = next;
    return next;
}

bool State::unanswered(std::uint32_t id, std::chrono::nanoseconds timeout) {
    if (readiness_wait && readiness_id == id) {
        readiness_time += timeout;
        if (whole_seconds(readiness_time) >= kReadinessLimit) {
            failure = "window.__tavikReady did not settle in " + std::to_string(kReadinessLimit.count()) +
                      " s of frame requests";
            closed = true;
            hung = true;
            return true;
        }
        return false;
    }
    unanswered_time += timeout;
    if (whole_seconds(unanswered_time) >= kUnansweredLimit) {
        failure.reset();
        closed = true;
        hung = true;
        return true;
    }
    return false;
}

bool copy_requested_frame(Composition::Shared& shared, std::vector<std::uint8_t>& bgra, std::uint32_t width,
                          std::uint32_t height) {
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(&shared);
    std::uint32_t id = 0;
    double time = 0;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.state.closed || !shared.state.frame_pending) return false;
        id = shared.state.frame_id;
        time = shared.state.frame_time;
    }
    Span span("engine_paint_copy", page, time, id);
    const auto read = read_strip(bgra, width, height, shared.width, shared.height);
    if (!read || read->id != id) return false;
    {
        std::lock_guard lock(shared.mutex);
        State& state = shared.state;
        if (state.closed || !state.frame_pending || state.frame_id != id || state.frame_time != time) return false;
        state.frame_pending = false;
        // The rows above the strip are the picture: the buffer is kept as
        // it is, only cut short.
        bgra.resize(std::size_t(read->picture_rows) * width * 4);
        state.painted = PaintedFrame{id, std::move(bgra), time, width, read->picture_rows};
    }
    span.set_outcome("copied");
    shared.changed.notify_all();
    return true;
}

bool handle_console_message(Composition::Shared& shared, std::string_view message, bool& close_page) {
    close_page = false;
    if (const auto pending = parse_frame_pending(message)) {
        std::lock_guard lock(shared.mutex);
        if (shared.state.frame_pending && shared.state.frame_id == *pending) {
            shared.state.readiness_wait = true;
            shared.state.readiness_id = *pending;
        }
        return true;
    }
    if (auto error = parse_request_message(message, kFrameErrorPrefix)) {
        bool matched = false;
        {
            std::lock_guard lock(shared.mutex);
            State& state = shared.state;
            matched = (state.frame_pending && state.frame_id == error->first) ||
                      (state.evaluation_pending && state.evaluation_id == error->first);
            if (matched) {
                state.frame_pending = false;
                state.evaluation_pending = false;
                state.failure = std::move(error->second);
                state.closed = true;
                state.hung = true;
            }
        }
        if (matched) {
            shared.changed.notify_all();
            close_page = true;
        }
        return true;
    }
    if (auto answer = parse_request_message(message, kAuditPrefix)) {
        bool matched = false;
        {
            std::lock_guard lock(shared.mutex);
            State& state = shared.state;
            if (state.evaluation_pending && state.evaluation_id == answer->first) {
                state.evaluation_pending = false;
                state.evaluation = std::pair{answer->first, std::optional<std::string>(std::move(answer->second))};
                matched = true;
            }
        }
        if (matched) shared.changed.notify_all();
        return true;
    }
    return false;
}

}  // namespace tavik::html_engine

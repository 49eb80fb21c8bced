#pragma once
// Tick capture: for every iteration of the program playback loop, how long
// it took and where the time went — named spans around its steps, the
// uploads it made, the frame it presented, the sleep it asked for. Off
// unless TAVIK_TICK_CAPTURE is "1"; then every entry point costs one cached
// flag test. A tick lives on the thread that began it: work measured on any
// other thread records nothing.
//
//   auto scope = telemetry.ticks.begin_capture(epoch, epoch_start, now);
//   auto frame = tick_capture::measure("program_upload", [&] { return upload(); });
//   tick_capture::presented(frame_index);
//   // the scope's end closes the tick into the history

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "html_engine/worker_diag.hpp"

namespace tavik::preview {

using TickClock = std::chrono::steady_clock;

struct TickSpan {
    std::optional<std::uint64_t> cpu_us;
    std::string_view phase;  // a fixed name; empty marks an unused slot
    std::uint64_t begin_us = 0;
    std::uint64_t end_us = 0;
    friend bool operator==(const TickSpan&, const TickSpan&) = default;
};

struct UploadStats {
    std::uint64_t retained_bytes = 0;
    std::uint64_t peak_bytes = 0;
    std::uint64_t allocations = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t busy = 0;
    std::uint64_t fallbacks = 0;
    friend bool operator==(const UploadStats&, const UploadStats&) = default;
};

struct TickUpload {
    std::string_view kind;  // a fixed label; empty marks an unused slot
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    bool staged = false;
    friend bool operator==(const TickUpload&, const TickUpload&) = default;
};

inline constexpr std::size_t kTickSpanSlots = 128;
inline constexpr std::size_t kTickUploadSlots = 8;
inline constexpr std::size_t kTickHistoryRecords = 1024;

struct TickRecord {
    std::uint64_t epoch = 0;
    std::uint64_t start_elapsed_us = 0;
    std::uint64_t duration_us = 0;
    std::optional<std::uint32_t> frame;
    std::optional<std::uint64_t> requested_sleep_us;
    std::uint64_t span_count = 0;
    std::array<TickSpan, kTickSpanSlots> spans{};
    std::uint32_t overflow = 0;
    std::array<TickUpload, kTickUploadSlots> uploads{};
    std::uint64_t upload_count = 0;
    std::uint32_t upload_overflow = 0;
    std::optional<UploadStats> upload_staging;
    std::optional<html_engine::WorkerDiagBatch> html_worker;
};

// The compact JSON of one record ("epoch", "startElapsedUs", … "htmlWorker").
std::string tick_record_json(const TickRecord& record);
// A list of records as a JSON array, the "ticks" of the telemetry snapshot.
std::string tick_records_json(const std::vector<TickRecord>& records);

class TickHistory;

// Closes the tick begun by `begin_capture` when it ends (every exit path).
class TickScope {
public:
    TickScope() = default;
    explicit TickScope(TickHistory* history) : history_(history) {}
    TickScope(TickScope&& other) noexcept : history_(std::exchange(other.history_, nullptr)) {}
    TickScope& operator=(TickScope&&) = delete;
    ~TickScope();

private:
    TickHistory* history_ = nullptr;
};

class TickHistory {
public:
    [[nodiscard]] TickScope begin_capture(std::uint64_t epoch, TickClock::time_point epoch_start,
                                          TickClock::time_point tick_start);
    // The records of one epoch, oldest first.
    std::vector<TickRecord> snapshot(std::uint64_t epoch) const;

private:
    friend class TickScope;
    void append(TickRecord record);

    mutable std::mutex mutex_;
    std::deque<TickRecord> records_;                   // guarded by mutex_
    std::uint64_t epoch_ = 0;                          // guarded by mutex_
    std::optional<TickClock::time_point> epoch_start_;  // guarded by mutex_
};

namespace tick_capture {

// TAVIK_TICK_CAPTURE is exactly "1"; read once.
bool enabled();
// TAVIK_GPU_UPLOAD_CPU_DIAG is exactly "1"; read once.
bool upload_cpu_diag_enabled();

// Microseconds of a duration, saturating; negative durations give 0.
std::uint64_t micros(std::chrono::nanoseconds duration);
// width × height × 4, or all bits set when width × height ≥ 2^62.
std::uint64_t upload_bytes(std::uint32_t width, std::uint32_t height);

void record_span_with_cpu(std::string_view phase, TickClock::time_point begin, TickClock::time_point end,
                          std::optional<std::uint64_t> cpu_us);
void upload(std::string_view kind, std::uint32_t width, std::uint32_t height, bool staged,
            std::optional<UploadStats> stats);
void presented(std::uint32_t frame);
void set_requested_sleep(std::chrono::nanoseconds sleep);
// Whether this thread has a tick open (capture on and begun here).
bool active();

// This thread's CPU time in microseconds, none when unknown.
std::optional<std::uint64_t> thread_cpu_us();

// Runs the step; while capture is on, records a span around it. `phase`
// must outlive the tick (a literal).
template <class Step>
decltype(auto) measure(std::string_view phase, Step&& step) {
    if (!enabled()) return std::forward<Step>(step)();
    struct Span {
        std::string_view phase;
        TickClock::time_point begin = TickClock::now();
        ~Span() { record_span_with_cpu(phase, begin, TickClock::now(), std::nullopt); }
    } span{phase};
    return std::forward<Step>(step)();
}

// The upload staging copy, span "upload_staging_copy"; with the CPU switch
// on it also carries the thread CPU time the copy took.
template <class Step>
decltype(auto) measure_upload_cpu(Step&& step) {
    if (!enabled()) return std::forward<Step>(step)();
    const bool with_cpu = upload_cpu_diag_enabled() && active();
    struct Span {
        bool with_cpu;
        std::optional<std::uint64_t> cpu_before = with_cpu ? thread_cpu_us() : std::nullopt;
        TickClock::time_point begin = TickClock::now();
        ~Span() {
            const TickClock::time_point end = TickClock::now();
            std::optional<std::uint64_t> cpu;
            if (with_cpu) {
                const std::optional<std::uint64_t> after = thread_cpu_us();
                if (cpu_before && after && *after >= *cpu_before) cpu = *after - *cpu_before;
            }
            record_span_with_cpu("upload_staging_copy", begin, end, cpu);
        }
    } span{with_cpu};
    return std::forward<Step>(step)();
}

}  // namespace tick_capture

}  // namespace tavik::preview

#include "preview/tick_capture.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "preview/tick_capture_json.hpp"

namespace tavik::preview {

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

bool switch_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

struct ActiveTick {
    TickRecord record;
    TickClock::time_point start;
};

// One open tick per thread; spans need no lock. Kept out of the record
// until the tick opens, so an idle thread holds no slots.
thread_local std::optional<ActiveTick> active_tick;

std::uint64_t since(TickClock::time_point from, TickClock::time_point to) {
    return tick_capture::micros(to - from);
}

}  // namespace

namespace tick_capture {

bool enabled() {
    static const bool on = switch_on("TAVIK_TICK_CAPTURE");
    return on;
}

bool upload_cpu_diag_enabled() {
    static const bool on = switch_on("TAVIK_GPU_UPLOAD_CPU_DIAG");
    return on;
}

std::uint64_t micros(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const std::uint64_t whole = static_cast<std::uint64_t>(secs.count());
    const std::uint64_t sub = static_cast<std::uint64_t>((duration - secs).count()) / 1000;
    if (whole > (kNone - sub) / 1'000'000) return kNone;
    return whole * 1'000'000 + sub;
}

std::uint64_t upload_bytes(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels >= (std::uint64_t{1} << 62)) return kNone;
    return pixels * 4;
}

bool active() { return enabled() && active_tick.has_value(); }

void record_span_with_cpu(std::string_view phase, TickClock::time_point begin, TickClock::time_point end,
                          std::optional<std::uint64_t> cpu_us) {
    if (!active_tick) return;
    TickRecord& r = active_tick->record;
    if (r.span_count >= kTickSpanSlots) {
        ++r.overflow;
        return;
    }
    r.spans[r.span_count++] = TickSpan{cpu_us, phase, since(active_tick->start, begin), since(active_tick->start, end)};
}

void upload(std::string_view kind, std::uint32_t width, std::uint32_t height, bool staged,
            std::optional<UploadStats> stats) {
    if (!enabled() || !active_tick) return;
    TickRecord& r = active_tick->record;
    r.upload_staging = stats;
    if (r.upload_count >= kTickUploadSlots) {
        ++r.upload_overflow;
        return;
    }
    r.uploads[r.upload_count++] = TickUpload{kind, width, height, upload_bytes(width, height), staged};
}

void presented(std::uint32_t frame) {
    if (!enabled()) return;
    if (active_tick) active_tick->record.frame = frame;
    const TickClock::time_point now = TickClock::now();
    record_span_with_cpu("presented", now, now, std::nullopt);
}

void set_requested_sleep(std::chrono::nanoseconds sleep) {
    if (!enabled() || !active_tick) return;
    active_tick->record.requested_sleep_us = micros(sleep);
}

std::optional<std::uint64_t> thread_cpu_us() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) return std::nullopt;
    const std::uint64_t secs = static_cast<std::uint64_t>(ts.tv_sec);
    if (secs > kNone / 1'000'000 - 1) return std::nullopt;
    return secs * 1'000'000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace tick_capture

TickScope TickHistory::begin_capture(std::uint64_t epoch, TickClock::time_point epoch_start,
                                     TickClock::time_point tick_start) {
    if (!tick_capture::enabled()) return TickScope();
    TickClock::time_point start;
    {
        std::lock_guard lock(mutex_);
        if (!epoch_start_ || epoch_ != epoch) {
            epoch_ = epoch;
            epoch_start_ = epoch_start;
        }
        start = *epoch_start_;
    }
    ActiveTick& tick = active_tick.emplace();
    tick.record.epoch = epoch;
    tick.record.start_elapsed_us = since(start, tick_start);
    tick.start = tick_start;
    return TickScope(this);
}

TickScope::~TickScope() {
    if (history_ == nullptr || !active_tick) return;
    TickRecord record = std::move(active_tick->record);
    const TickClock::time_point start = active_tick->start;
    active_tick.reset();
    record.duration_us = since(start, TickClock::now());
    if (html_engine::worker_diag_enabled()) {
        if (html_engine::WorkerDiagRecorder* recorder = html_engine::worker_diag_recorder()) {
            html_engine::WorkerDiagBatch batch = recorder->try_take_batch();
            if (!batch.events.empty() || batch.queued_approx != 0 || batch.dropped_total != 0 || batch.reader_busy) {
                record.html_worker = std::move(batch);
            }
        }
    }
    history_->append(std::move(record));
}

void TickHistory::append(TickRecord record) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= kTickHistoryRecords) records_.pop_front();
    records_.push_back(std::move(record));
}

std::vector<TickRecord> TickHistory::snapshot(std::uint64_t epoch) const {
    std::lock_guard lock(mutex_);
    std::vector<TickRecord> out;
    for (const TickRecord& r : records_) {
        if (r.epoch == epoch) out.push_back(r);
    }
    return out;
}

std::string tick_record_json(const TickRecord& record) { return json::to_text(record).value_or(std::string()); }

std::string tick_records_json(const std::vector<TickRecord>& records) {
    return json::to_text(records).value_or(std::string("[]"));
}

}  // namespace tavik::preview

#include "state/app/perf_samples.hpp"

#include <limits>

namespace tavik::commands::perf {

PerfSamples::PerfSamples() : slots_(SAMPLE_CAPACITY) {}

void PerfSamples::push(std::string_view name, double ms, std::uint64_t t) {
    std::lock_guard lock(mutex_);
    std::size_t at;
    if (count_ == SAMPLE_CAPACITY) {
        at = head_;  // the oldest sample makes room
        head_ = (head_ + 1) % SAMPLE_CAPACITY;
    } else {
        at = (head_ + count_) % SAMPLE_CAPACITY;
        ++count_;
    }
    PerfSample& slot = slots_[at];
    slot.name.assign(name);
    slot.ms = ms;
    slot.t = t;
}

std::vector<PerfSample> PerfSamples::drain() {
    std::lock_guard lock(mutex_);
    std::vector<PerfSample> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.push_back(std::move(slots_[(head_ + i) % SAMPLE_CAPACITY]));
    head_ = 0;
    count_ = 0;
    return out;
}

void PerfSamples::clear() {
    std::lock_guard lock(mutex_);
    head_ = 0;
    count_ = 0;
}

std::size_t PerfSamples::size() {
    std::lock_guard lock(mutex_);
    return count_;
}

void ScrubTraceHolder::record(ProgramScrubTrace trace) {
    std::lock_guard lock(mutex_);
    const std::uint64_t previous = trace_ ? trace_->presented_count : 0;
    trace.presented_count =
        previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
    trace_ = std::move(trace);
}

std::optional<ProgramScrubTrace> ScrubTraceHolder::copy() {
    std::lock_guard lock(mutex_);
    return trace_;
}

void ScrubTraceHolder::clear() {
    std::lock_guard lock(mutex_);
    trace_.reset();
}

}  // namespace tavik::commands::perf

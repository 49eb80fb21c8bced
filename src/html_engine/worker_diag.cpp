#include "html_engine/worker_diag.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tavik::html_engine {

namespace {
std::atomic<WorkerDiagRecorder*> installed{nullptr};
}

bool worker_diag_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("TAVIK_HTML_WORKER_DIAG");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void WorkerDiagRecorder::record(WorkerEvent event) {
    std::lock_guard lock(mutex_);
    if (events_.size() >= kMaxQueued) {
        ++dropped_;
        return;
    }
    events_.push_back(std::move(event));
}

WorkerDiagBatch WorkerDiagRecorder::try_take_batch() {
    WorkerDiagBatch batch;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        batch.reader_busy = true;
        return batch;
    }
    while (!events_.empty() && batch.events.size() < kMaxBatch) {
        batch.events.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    batch.queued_approx = events_.size();
    batch.dropped_total = dropped_;
    return batch;
}

WorkerDiagRecorder* worker_diag_recorder() { return installed.load(std::memory_order_acquire); }

void install_worker_diag_recorder(WorkerDiagRecorder* recorder) {
    installed.store(recorder, std::memory_order_release);
}

WorkerDiagRecorder& worker_diag_recorder_or_make() {
    if (WorkerDiagRecorder* recorder = worker_diag_recorder()) return *recorder;
    static WorkerDiagRecorder process_recorder;
    WorkerDiagRecorder* expected = nullptr;
    installed.compare_exchange_strong(expected, &process_recorder, std::memory_order_acq_rel);
    return *installed.load(std::memory_order_acquire);
}

}  // namespace tavik::html_engine

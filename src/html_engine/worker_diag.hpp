#pragma once
// The HTML page workers' diagnostics recorder: while TAVIK_HTML_WORKER_DIAG
// is "1", workers push short event texts; the playback tick capture takes
// a batch at the end of each tick without ever waiting for the recorder.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tavik::html_engine {

// TAVIK_HTML_WORKER_DIAG is exactly "1"; read once.
bool worker_diag_enabled();

struct WorkerDiagBatch {
    std::vector<std::string> events;
    std::uint64_t queued_approx = 0;  // still queued after this batch
    std::uint64_t dropped_total = 0;
    bool reader_busy = false;  // the recorder was held elsewhere: no events
};

class WorkerDiagRecorder {
public:
    static constexpr std::size_t kMaxQueued = 4096;
    static constexpr std::size_t kMaxBatch = 32;

    void record(std::string event);
    // Never blocks: a recorder held by a worker answers a busy batch.
    WorkerDiagBatch try_take_batch();

private:
    std::mutex mutex_;
    std::deque<std::string> events_;  // guarded by mutex_
    std::uint64_t dropped_ = 0;       // guarded by mutex_
};

// The process's recorder once the HTML engine host has made one; null before.
WorkerDiagRecorder* worker_diag_recorder();
void install_worker_diag_recorder(WorkerDiagRecorder* recorder);

}  // namespace tavik::html_engine

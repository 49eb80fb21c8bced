#pragma once
// The HTML page workers' diagnostics recorder: while TAVIK_HTML_WORKER_DIAG
// is "1", workers, playback and the engine push events; the playback tick
// capture takes a batch at the end of each tick without ever waiting for
// the recorder. A full recorder drops the new event and counts it.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik::html_engine {

// TAVIK_HTML_WORKER_DIAG is exactly "1"; read once.
bool worker_diag_enabled();

struct WorkerPaint {
    std::uint64_t engine_page = 0;
    double time_secs = 0;
    double elapsed_ms = 0;       // render start until the result was filed
    double render_ms = 0;        // the render alone
    double publish_wait_ms = 0;  // waiting for the page state lock afterwards
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t ready = 0;  // frames ready before this one was filed
    bool asked = false;
    bool warm = false;
    friend bool operator==(const WorkerPaint&, const WorkerPaint&) = default;
};

struct WorkerEvent {
    std::string kind;        // "paint", "play_start" or an engine phase
    std::uint64_t page = 0;  // the page's address; 0 for "play_start"
    double begin_ms = 0;     // on the diagnostics clock
    double end_ms = 0;
    double time_secs = 0;
    WorkerPaint paint;
    std::uint64_t play_start_count = 0;
    std::optional<std::uint32_t> request_id;
    std::optional<std::string> outcome;
    std::optional<std::uint64_t> counter;
    std::optional<double> request_time_secs;
    friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

struct WorkerDiagBatch {
    std::vector<WorkerEvent> events;
    std::uint64_t queued_approx = 0;  // still queued after this batch
    std::uint64_t dropped_total = 0;
    bool reader_busy = false;  // the recorder was held elsewhere: no events
};

class WorkerDiagRecorder {
public:
    static constexpr std::size_t kMaxQueued = 4096;
    static constexpr std::size_t kMaxBatch = 32;

    // Never waits for a reader: a full recorder loses the event.
    void record(WorkerEvent event);
    // Never blocks: a recorder held elsewhere answers a busy batch.
    WorkerDiagBatch try_take_batch();

private:
    std::mutex mutex_;
    std::deque<WorkerEvent> events_;  // guarded by mutex_
    std::uint64_t dropped_ = 0;       // guarded by mutex_
};

// The process's recorder once one was installed or the first event made
// one; null before.
WorkerDiagRecorder* worker_diag_recorder();
void install_worker_diag_recorder(WorkerDiagRecorder* recorder);
// The installed recorder, made and installed at the first call if none is.
WorkerDiagRecorder& worker_diag_recorder_or_make();

}  // namespace tavik::html_engine

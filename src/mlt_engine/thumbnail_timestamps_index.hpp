#pragma once
// Presentation-time indexes shared by the whole process: each media file is
// scanned at most once per run (plus one background completion), one scan
// at a time, ordered by three priorities that yield to program playback and
// foreground renders, and kept on disk for later runs.
//
//   auto index = ProbeScheduler::process().probe_cached(runtime, path, 1);  // waits at most ~1.4 s
//
// Priorities: 0 is served first and even during playback; 1 is served newest
// first when playback is idle; 2 only when no foreground render waits either.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "tavik-mlt/thumbnail_timestamps.hpp"

namespace tavik::mlt_engine {

using IndexHandle = std::shared_ptr<const PresentationTimeIndex>;

// What low-priority scans yield to.
struct ScanYield {
    std::function<bool()> playback_active;            // program playback loop or playback intent
    std::function<bool()> foreground_render_pending;  // a foreground render waits for the decoders
};

class ProbeScheduler {
public:
    struct Options {
        // Where index files live; none keeps indexes in memory only.
        std::function<std::optional<std::filesystem::path>()> store_folder;
        ScanYield yield;
        // How long a waiting caller queues behind a background completion.
        std::chrono::milliseconds give_up_after{1400};
    };

    explicit ProbeScheduler(Options options);
    ProbeScheduler(const ProbeScheduler&) = delete;
    ProbeScheduler& operator=(const ProbeScheduler&) = delete;

    // The one scheduler of the process: index files in the per-user cache,
    // yielding to foreground renders (playback has no switch yet).
    static ProbeScheduler& process();

    using StopPredicate = std::function<bool()>;

    // The index of `path`, or none (no usable timestamps, not finished within
    // the budget, or stopped). A `Program` budget that runs out hands the scan
    // to a background thread.
    IndexHandle await_index(std::shared_ptr<const PacketScanner> scanner, const std::filesystem::path& path,
                            int priority, ScanBudget budget, const StopPredicate& stop = {});
    IndexHandle probe_cached(std::shared_ptr<const PacketScanner> scanner, const std::filesystem::path& path,
                             int priority) {
        return await_index(std::move(scanner), path, priority, ScanBudget::Program);
    }
    // What this run already knows; never scans, reads disk or waits.
    IndexHandle cached(const std::filesystem::path& path) const;

    // Waits until no background completion runs (tests and shutdown).
    void wait_for_background() const;

private:
    struct Known {
        bool in_progress = false;
        IndexHandle index;
    };
    enum class ScannerState { Idle, Waiting, Completion };

    std::optional<std::filesystem::path> next_path_locked() const;
    void remove_ticket_locked(std::uint64_t ticket);
    IndexHandle settle(const std::shared_ptr<const PacketScanner>& scanner, const std::filesystem::path& path,
                       ScanBudget budget, std::uint64_t ticket, const Scan& scan);
    void start_completion(std::shared_ptr<const PacketScanner> scanner, const std::filesystem::path& path);

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::filesystem::path, Known> known_;                         // guarded by mutex_
    std::uint64_t next_ticket_ = 0;                                        // guarded by mutex_
    std::map<std::uint64_t, std::filesystem::path> queues_[3];             // guarded by mutex_
    ScannerState scanner_ = ScannerState::Idle;                            // guarded by mutex_
    int background_ = 0;                                                   // guarded by mutex_
};

}  // namespace tavik::mlt_engine

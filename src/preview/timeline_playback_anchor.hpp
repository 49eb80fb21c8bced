#pragma once
// The anchor of a program playback run: what plays, from where, at which
// rate, since when. A start writes it; the playback thread waits on it,
// paces its ticks from it and fills in the presented position; a stop takes
// it. An empty cell means nothing plays.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tavik::preview {

struct TimelinePlaybackAnchor {
    std::optional<std::uint64_t> revision;     // the program graph revision prepared for
    std::optional<std::uint64_t> start_token;  // the start (and its program-audio transaction)
    std::optional<double> presented_position;  // seconds; filled by the playback thread
    std::string sequence_id;
    std::optional<float> compare_split;  // only strictly between 0 and 1
    std::chrono::steady_clock::time_point started_at;
    std::optional<std::chrono::steady_clock::time_point> stalled_at;
    double start_position = 0;  // seconds
    double rate = 1;
    std::uint64_t mode_epoch = 0;
    bool audio_clock = false;  // program audio comes from MLT
    bool proxy = false;
    bool effects = false;
    bool pregrade = false;
    std::uint8_t preview_divisor = 1;  // 1 to 8
};

// The anchor behind its mutex, with the condition the playback thread waits
// on. A holder that failed marks the cell poisoned: writers then refuse.
struct TimelinePlaybackAnchorCell {
    std::mutex mutex;
    std::condition_variable changed;
    bool poisoned = false;                         // guarded by mutex
    std::optional<TimelinePlaybackAnchor> anchor;  // guarded by mutex
};

}  // namespace tavik::preview

#pragma once
// The shot scans of media files the watch tools look at: per file, the
// change score and the luma samples of its frames, ten a second, kept for
// the process (the last eight files) and made again once the file on disk
// changed (its size or modification time). A scan is rendered through MLT
// (`measure`), which also finds the cuts, refines each to the source's own
// frame and writes the shot list the agent reads; tests and tools without
// an engine may install a scanner of their own for `scan_unless_scanned`.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::agent_tools::look_shots {

inline constexpr double kScanRate = 10;
// A sample scoring this or more against the one before is a cut.
inline constexpr double kCutScore = 10;
// Scans are measured over at most this many seconds of a source.
inline constexpr double kScanSeconds = 180;
inline constexpr std::size_t kScanCacheSize = 8;
inline constexpr std::size_t kListedShots = 60;
inline constexpr std::uint32_t kScanSide = 96;

// One byte string of luma samples per frame.
using Luma = std::vector<std::string>;

struct Scan {
    std::vector<double> scores;  // one per frame, the first 0
    Luma luma;
    std::uint32_t width = 0;  // of every luma map
    std::uint32_t height = 0;
};

// Reads one file's scan; blocking (it runs on the blocking pool). Nothing
// when the file cannot be read.
using Scanner = std::function<std::optional<Scan>(const std::filesystem::path& file)>;

// Replaces the installed scanner (none removes it) and forgets every scan.
void install_scanner(std::optional<Scanner> scanner);

// Scans the file on the blocking pool with the installed scanner unless its
// present version has a scan.
runtime::Task<void> scan_unless_scanned(std::filesystem::path file);

// A cut: its exact time at the source's own frame, and the time of the
// first 10-a-second sample at or after that frame.
struct ShotBoundary {
    double time = 0;
    double sample_time = 0;
    friend bool operator==(const ShotBoundary&, const ShotBoundary&) = default;
};

// The scan size of a w × h source: 96 px on the longer side, both even.
std::pair<std::uint32_t, std::uint32_t> scan_size(std::uint32_t width, std::uint32_t height);

// `seconds` of the item rendered at `rate` samples a second at the scan
// size: each sample's change score against the one before (the first 0)
// and its grey picture. Blocking.
std::expected<Scan, std::string> scan_scores(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                             std::uint32_t rate, double seconds);

// The coarse cuts (sample times) refined to the source's own frames: every
// frame pair scoring as a cut inside the frames around a coarse cut. A
// flagged dissolve gives none, a flash two. Blocking.
std::expected<std::vector<ShotBoundary>, std::string> refine_cuts(const mlt::MltRuntime& runtime,
                                                                  const types::MediaItem& item,
                                                                  const std::vector<double>& coarse_cuts,
                                                                  std::size_t sample_count);

// 0, the cut times inside (0, length), length: neighbours are the shots.
std::vector<std::pair<double, double>> shots(const std::vector<double>& cut_times, double length);

// The first 60 shot rows ("start_sec", "end_sec", "moving_pct", "camera").
nlohmann::json shot_rows(const Scan& scan, const std::vector<ShotBoundary>& boundaries, double length);

// The share (0 to 100) of the samples between the two times that move
// without cutting (scores of 0.3 up to a cut).
std::uint32_t moving_pct(const std::vector<double>& scores, double from_sec, double to_sec);

// Stores a scan of the file's present version: the file becomes the
// newest of the eight kept.
void keep_scan(const std::filesystem::path& file, Scan scan);

// Scans the file (its first min(duration, 180) s), keeps the scan and
// answers the shot list {"shot_note", "shots"}; nothing when the length is
// not above zero, the file cannot be loaded or the scan fails (the last is
// logged).
runtime::Task<std::optional<nlohmann::json>> measure(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                     std::string path, double duration_sec);
// `measure` with the application's engine; always scans afresh.
runtime::Task<std::optional<nlohmann::json>> shot_list(platform::AppHandle& app, std::string path,
                                                       double duration_sec);
// `measure` unless the file's present version is kept, dropping the list.
runtime::Task<void> scan_unless_held(std::shared_ptr<const mlt::MltRuntime> runtime, std::string path,
                                     double duration_sec);
runtime::Task<void> scan_unless_scanned(platform::AppHandle& app, std::string path, double duration_sec);
// A scan at a rate of the caller's over min(duration, 180) s; nothing
// refined or kept; nothing on failure.
runtime::Task<std::optional<Scan>> read_luma(platform::AppHandle& app, std::string path, double duration_sec,
                                             std::uint32_t rate);

// The scan of the file's present version, when it has one.
std::optional<Luma> scanned_luma(const std::filesystem::path& file);
std::optional<std::vector<double>> scanned_scores(const std::filesystem::path& file);
// The whole scan (scores, luma and the maps' size).
std::optional<Scan> scanned(const std::filesystem::path& file);
std::optional<std::uint32_t> scanned_moving_pct(const std::filesystem::path& file, double from_sec, double to_sec);

// The note every shot list begins with.
extern const std::string_view kShotNote;
// The note with what the list leaves out: the shots past the 60th (from the
// start of the 61st) and the seconds past the measured length.
std::string shot_note(std::size_t shot_count, double first_unlisted_start, double length, double duration_sec);

}  // namespace tavik::commands::agent_tools::look_shots

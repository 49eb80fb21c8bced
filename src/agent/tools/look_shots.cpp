#include "agent/tools/look_shots.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/shot_camera.hpp"
#include "generation/v2v_mlt.hpp"
#include "media_embeddings/scene_changes.hpp"
#include "mlt_engine/source_spec.hpp"
#include "platform/app_handle.hpp"
#include "state/managed.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools::look_shots {

namespace {

// Which version of a file a scan was made from.
struct FileVersion {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

struct ScannedFile {
    std::filesystem::path file;
    FileVersion version;
    Scan scan;
};

struct ShotScans {
    std::mutex lock;
    std::shared_ptr<const Scanner> scanner;
    std::list<ScannedFile> files;  // oldest first, at most kScanCacheSize
};

constexpr std::string_view kShotsLog = "tavik_app_lib::commands::agent_tools::look_shots";

ShotScans& shot_scans() {
    static ShotScans* const scans = new ShotScans();  // used until the process ends
    return *scans;
}

std::optional<FileVersion> shot_file_version(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return FileVersion{size, modified};
}

const Scan* shot_present_scan(ShotScans& scans, const std::filesystem::path& file) {
    const std::optional<FileVersion> version = shot_file_version(file);
    if (!version) return nullptr;
    const auto found =
        std::find_if(scans.files.begin(), scans.files.end(), [&](const ScannedFile& f) { return f.file == file; });
    if (found == scans.files.end() || found->version != *version) return nullptr;
    return &found->scan;
}

// Under the lock: the file becomes the newest entry; a ninth evicts the oldest.
void shot_store(ShotScans& scans, const std::filesystem::path& file, FileVersion version, Scan scan) {
    scans.files.remove_if([&](const ScannedFile& f) { return f.file == file; });
    while (scans.files.size() >= kScanCacheSize) scans.files.pop_front();
    scans.files.push_back(ScannedFile{file, version, std::move(scan)});
}

std::uint8_t frame_luma(const mlt::timeline::BgraFrame& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.bytes.bytes().data() + std::size_t(y) * frame.stride + std::size_t(x) * 4;
    const double value = 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0];
    return static_cast<std::uint8_t>(std::min(std::lround(value), 255L));
}

std::string luma_picture(const mlt::timeline::BgraFrame& frame, std::uint32_t width, std::uint32_t height) {
    std::string out(std::size_t(width) * height, '\0');
    const std::uint32_t w = std::min(width, frame.width);
    const std::uint32_t h = std::min(height, frame.height);
    if (frame.bytes.bytes().size() < std::size_t(frame.stride) * (h == 0 ? 0 : h - 1) + std::size_t(w) * 4) return out;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) out[std::size_t(y) * width + x] = static_cast<char>(frame_luma(frame, x, y));
    }
    return out;
}

// A frame aborted by its caller (playback took the engine) is tried again
// every 100 ms for up to 180 s; any other error ends the scan.
std::expected<mlt::timeline::BgraFrame, std::string> shot_render(mlt::timeline::CompiledTimeline& timeline,
                                                                 std::uint32_t frame, std::uint32_t width,
                                                                 std::uint32_t height) {
    const auto first_try = std::chrono::steady_clock::now();
    for (;;) {
        auto rendered =
            timeline.render_bgra_frame_at_size(frame, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        if (rendered) return std::move(*rendered);
        if (!rendered.error().is<mlt::mlt_error_kind::RenderAborted>() ||
            std::chrono::steady_clock::now() - first_try >= std::chrono::seconds(180)) {
            return std::unexpected(rendered.error().message());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::expected<mlt::timeline::TimelineSpec, std::string> shot_spec(const types::MediaItem& item) {
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(item, item.media_info.fps);
    if (!spec) return std::unexpected(spec.error().to_string());
    return std::move(*spec);
}

std::expected<mlt::timeline::CompiledTimeline, std::string> shot_compile(const mlt::MltRuntime& runtime,
                                                                         const mlt::timeline::TimelineSpec& spec) {
    auto timeline = mlt::timeline::CompiledTimeline::compile(runtime, spec);
    if (!timeline) return std::unexpected(timeline.error().message());
    return std::move(*timeline);
}

long shot_round(double v) { return std::lround(v); }

std::string two_decimals(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

void install_scanner(std::optional<Scanner> scanner) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    scans.scanner = scanner ? std::make_shared<const Scanner>(std::move(*scanner)) : nullptr;
    scans.files.clear();
}

void keep_scan(const std::filesystem::path& file, Scan scan) {
    const std::optional<FileVersion> version = shot_file_version(file);
    if (!version) return;
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    shot_store(scans, file, *version, std::move(scan));
}

runtime::Task<void> scan_unless_scanned(std::filesystem::path file) {
    ShotScans& scans = shot_scans();
    std::shared_ptr<const Scanner> scanner;
    {
        std::lock_guard guard(scans.lock);
        if (shot_present_scan(scans, file) || !scans.scanner) co_return;
        scanner = scans.scanner;
    }
    const std::optional<FileVersion> version = shot_file_version(file);
    if (!version) co_return;
    auto scanning = runtime::spawn_blocking([scanner, file] { return (*scanner)(file); });
    std::optional<Scan> scan = co_await std::move(scanning);
    if (!scan) co_return;
    std::lock_guard guard(scans.lock);
    shot_store(scans, file, *version, std::move(*scan));
}

std::optional<Luma> scanned_luma(const std::filesystem::path& file) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return scan->luma;
}

std::optional<std::vector<double>> scanned_scores(const std::filesystem::path& file) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return scan->scores;
}

std::optional<Scan> scanned(const std::filesystem::path& file) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return *scan;
}

std::optional<std::uint32_t> scanned_moving_pct(const std::filesystem::path& file, double from_sec, double to_sec) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return moving_pct(scan->scores, from_sec, to_sec);
}

const std::string_view kShotNote =
    "Cuts found by a 10 fps scene-edit scan and refined to source-frame boundaries inside detected intervals: an "
    "abrupt picture change, so a fast flash or whip reads as one and a slow dissolve or wipe does not. Very short "
    "shots between samples can be missed. Each shot's length is the edit's rhythm. moving_pct is the share of a "
    "shot in which the picture keeps changing without a cut: words arriving, an interface animating, a push into a "
    "new layout. A moving shot is many pictures in one; look along it to see each, and build it as a graphic that "
    "moves as much. camera is how the whole picture moves from the shot's first frame to its last, measured: a push "
    "in or pull out with its size, a pan or tilt with its share of the frame, or holds still; a shot the plan moves "
    "(a push, a pan, a dolly zoom) that holds still is missing its move. To see shots the picture skipped, pass "
    "times at their middles.";

std::string shot_note(std::size_t shot_count, double first_unlisted_start, double length, double duration_sec) {
    std::string note(kShotNote);
    if (shot_count > kListedShots) {
        note += fmt::format(" {} more shots from {} s are not listed.", shot_count - kListedShots,
                            two_decimals(first_unlisted_start));
    }
    if (length < duration_sec) note += fmt::format(" Measured over the first {:.0f} s of {:.1f} s.", length, duration_sec);
    return note;
}

std::pair<std::uint32_t, std::uint32_t> scan_size(std::uint32_t width, std::uint32_t height) {
    const double w = std::max<std::uint32_t>(width, 1);
    const double h = std::max<std::uint32_t>(height, 1);
    const double s = double(kScanSide) / std::max(w, h);
    const auto side = [&](double v) { return static_cast<std::uint32_t>(std::max<long>(2, 2 * shot_round(v * s / 2))); };
    return {side(w), side(h)};
}

std::expected<Scan, std::string> scan_scores(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                             std::uint32_t rate, double seconds) {
    auto spec = shot_spec(item);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const double wanted = std::floor(seconds * rate);
    const auto n = static_cast<std::uint32_t>(std::clamp(std::isfinite(wanted) ? wanted : 1.0, 1.0, 4.0e6));
    spec->profile.frame_rate_num = std::max<std::uint32_t>(rate, 1);
    spec->profile.frame_rate_den = 1;
    spec->explicit_duration = n;
    if (spec->tracks.empty() || spec->tracks.front().clips.empty()) return std::unexpected("no source clip");
    spec->tracks.front().clips.front().duration = n;
    auto timeline = shot_compile(runtime, *spec);
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    const auto [width, height] = scan_size(item.media_info.width, item.media_info.height);
    Scan scan;
    scan.width = width;
    scan.height = height;
    scan.scores.reserve(n);
    scan.luma.reserve(n);
    std::optional<mlt::timeline::BgraFrame> previous;
    for (std::uint32_t k = 0; k < n; ++k) {
        auto frame = shot_render(*timeline, k, width, height);
        if (!frame) return std::unexpected(std::move(frame.error()));
        scan.scores.push_back(previous ? scene_detect::frame_change_score(*previous, *frame) : 0.0);
        scan.luma.push_back(luma_picture(*frame, width, height));
        previous = std::move(*frame);
    }
    return scan;
}

std::expected<std::vector<ShotBoundary>, std::string> refine_cuts(const mlt::MltRuntime& runtime,
                                                                  const types::MediaItem& item,
                                                                  const std::vector<double>& coarse_cuts,
                                                                  std::size_t sample_count) {
    if (coarse_cuts.empty()) return std::vector<ShotBoundary>{};
    auto spec = shot_spec(item);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const std::uint64_t num = spec->profile.frame_rate_num;
    const std::uint64_t den = spec->profile.frame_rate_den;
    if (!spec->explicit_duration || num == 0 || den == 0) return std::unexpected("source has no frame count");
    const std::uint64_t frames = *spec->explicit_duration;
    const std::uint64_t last = frames == 0 ? 0 : frames - 1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
    for (const double cut : coarse_cuts) {
        const auto r = static_cast<std::uint64_t>(std::max<long>(shot_round(10 * cut), 0));
        const std::uint64_t lo = (r == 0 ? 0 : r - 1) * num / (10 * den);
        const std::uint64_t hi = (r * num + 10 * den - 1) / (10 * den);
        const std::uint64_t top = std::min(hi, last);
        if (!(lo < top)) continue;
        const std::uint64_t from = std::min(lo, last);
        if (!intervals.empty() && intervals.back().second >= from) {
            intervals.back().second = std::max(intervals.back().second, top);
        } else {
            intervals.emplace_back(from, top);
        }
    }
    std::vector<ShotBoundary> boundaries;
    if (intervals.empty()) return boundaries;
    auto timeline = shot_compile(runtime, *spec);
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    const auto [width, height] = scan_size(item.media_info.width, item.media_info.height);
    std::size_t k = 0;
    const double rate = double(num) / double(den);
    for (const auto& [a, b] : intervals) {
        auto previous = shot_render(*timeline, static_cast<std::uint32_t>(a), width, height);
        if (!previous) return std::unexpected(std::move(previous.error()));
        for (std::uint64_t f = a + 1; f <= b; ++f) {
            auto frame = shot_render(*timeline, static_cast<std::uint32_t>(f), width, height);
            if (!frame) return std::unexpected(std::move(frame.error()));
            if (scene_detect::frame_change_score(*previous, *frame) >= kCutScore) {
                while (k < sample_count && static_cast<std::uint64_t>(std::trunc(rate * double(k) / 10 + 0.5)) < f) ++k;
                boundaries.push_back(ShotBoundary{double(f) * double(den) / double(num), double(k) / 10});
            }
            previous = std::move(frame);
        }
    }
    return boundaries;
}

std::vector<std::pair<double, double>> shots(const std::vector<double>& cut_times, double length) {
    std::vector<double> points{0.0};
    for (const double t : cut_times) {
        if (t > 0 && t < length) points.push_back(t);
    }
    points.push_back(length);
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) out.emplace_back(points[i], points[i + 1]);
    return out;
}

std::uint32_t moving_pct(const std::vector<double>& scores, double from_sec, double to_sec) {
    const auto index = [&](double t) {
        const double r = std::round(10 * t);
        if (!(r > 0)) return std::size_t{0};
        return std::min(scores.size(), r >= double(scores.size()) ? scores.size() : static_cast<std::size_t>(r));
    };
    const std::size_t i0 = index(from_sec);
    const std::size_t i1 = index(to_sec);
    if (i0 >= i1) return 0;
    std::size_t moving = 0;
    for (std::size_t i = i0; i < i1; ++i) {
        if (scores[i] >= 0.3 && scores[i] < kCutScore) ++moving;
    }
    return static_cast<std::uint32_t>(100 * moving / (i1 - i0));
}

nlohmann::json shot_rows(const Scan& scan, const std::vector<ShotBoundary>& boundaries, double length) {
    std::vector<ShotBoundary> points{{0, 0}};
    for (const ShotBoundary& b : boundaries) {
        if (b.time > 0 && b.time < length) points.push_back(b);
    }
    points.push_back({length, length});
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i + 1 < points.size() && rows.size() < kListedShots; ++i) {
        nlohmann::json row = {{"start_sec", points[i].time},
                              {"end_sec", points[i + 1].time},
                              {"moving_pct", moving_pct(scan.scores, points[i].sample_time, points[i + 1].sample_time)}};
        if (auto camera = shot_camera::shot_camera(scan, points[i].sample_time, points[i + 1].sample_time)) {
            row["camera"] = camera->said();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

struct Measured {
    Scan scan;
    nlohmann::json rows;
    std::size_t shot_count = 0;
    double start_of_first_unlisted = 0;
};

std::expected<Measured, std::string> shot_measure_blocking(const mlt::MltRuntime& runtime,
                                                           const types::MediaItem& item, double length) {
    auto scan = scan_scores(runtime, item, static_cast<std::uint32_t>(kScanRate), length);
    if (!scan) return std::unexpected(std::move(scan.error()));
    std::vector<double> coarse;
    for (std::size_t i = 0; i < scan->scores.size(); ++i) {
        if (scan->scores[i] >= kCutScore) coarse.push_back(double(i) / kScanRate);
    }
    auto boundaries = refine_cuts(runtime, item, coarse, scan->scores.size());
    if (!boundaries) return std::unexpected(std::move(boundaries.error()));
    std::vector<double> cut_times;
    for (const ShotBoundary& b : *boundaries) cut_times.push_back(b.time);
    const auto pairs = shots(cut_times, length);
    Measured measured;
    measured.rows = shot_rows(*scan, *boundaries, length);
    measured.shot_count = pairs.size();
    if (pairs.size() > kListedShots) measured.start_of_first_unlisted = pairs[kListedShots].first;
    measured.scan = std::move(*scan);
    return measured;
}

}  // namespace

runtime::Task<std::optional<nlohmann::json>> measure(std::shared_ptr<const mlt::MltRuntime> runtime, std::string path,
                                                     double duration_sec) {
    const double length = std::isnan(duration_sec) ? kScanSeconds : std::min(duration_sec, kScanSeconds);
    if (!(length > 0) || !runtime) co_return std::nullopt;
    auto loading = v2v_mlt::load_v2v_source(runtime, path);
    Result<types::MediaItem> item = co_await std::move(loading);
    if (!item) co_return std::nullopt;
    auto measuring = runtime::spawn_blocking(
        [runtime, item = std::move(*item), length] { return shot_measure_blocking(*runtime, item, length); });
    std::expected<Measured, std::string> measured = co_await std::move(measuring);
    if (!measured) {
        log::warn(kShotsLog, "look shot scan failed", {{"error", measured.error()}});
        co_return std::nullopt;
    }
    keep_scan(path, std::move(measured->scan));
    nlohmann::json list = {
        {"shot_note", shot_note(measured->shot_count, measured->start_of_first_unlisted, length, duration_sec)},
        {"shots", std::move(measured->rows)}};
    co_return list;
}

runtime::Task<std::optional<nlohmann::json>> shot_list(platform::AppHandle& app, std::string path,
                                                       double duration_sec) {
    std::shared_ptr<const mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    auto measuring = measure(std::move(runtime), std::move(path), duration_sec);
    std::optional<nlohmann::json> list = co_await std::move(measuring);
    co_return list;
}

runtime::Task<void> scan_unless_held(std::shared_ptr<const mlt::MltRuntime> runtime, std::string path,
                                     double duration_sec) {
    {
        ShotScans& scans = shot_scans();
        std::lock_guard guard(scans.lock);
        if (shot_present_scan(scans, path)) co_return;
    }
    auto measuring = measure(std::move(runtime), std::move(path), duration_sec);
    std::optional<nlohmann::json> dropped = co_await std::move(measuring);
    (void)dropped;
}

runtime::Task<void> scan_unless_scanned(platform::AppHandle& app, std::string path, double duration_sec) {
    std::shared_ptr<const mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    auto scanning = scan_unless_held(std::move(runtime), std::move(path), duration_sec);
    co_await std::move(scanning);
}

runtime::Task<std::optional<Scan>> read_luma(platform::AppHandle& app, std::string path, double duration_sec,
                                             std::uint32_t rate) {
    std::shared_ptr<const mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    const double seconds = std::isnan(duration_sec) ? kScanSeconds : std::min(duration_sec, kScanSeconds);
    if (!runtime || !(seconds > 0) || rate == 0) co_return std::nullopt;
    auto loading = v2v_mlt::load_v2v_source(runtime, path);
    Result<types::MediaItem> item = co_await std::move(loading);
    if (!item) co_return std::nullopt;
    auto scanning = runtime::spawn_blocking(
        [runtime, item = std::move(*item), rate, seconds] { return scan_scores(*runtime, item, rate, seconds); });
    std::expected<Scan, std::string> scan = co_await std::move(scanning);
    if (!scan) co_return std::nullopt;
    co_return std::move(*scan);
}

}  // namespace tavik::commands::agent_tools::look_shots

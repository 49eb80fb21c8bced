#include "tavik-mlt/src/media_probe/timestamps.hpp"

#include <algorithm>
#include <cstring>
#include <variant>

#include "tavik-mlt/media_probe.hpp"
#include "tavik-mlt/src/media_probe/packet_scan.hpp"
#include "tavik-mlt/media_probe/support.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::mlt::timestamps {

namespace {

using namespace media_probe;

// The index the producer built, from MLT's own properties when the build
// writes them, else read from the packets here; failure texts become errors.
std::expected<std::vector<std::uint32_t>, MltError> presentation_index(
    const MltApi& api, MltProperties props, const std::string& resource, std::int32_t video,
    std::uint64_t limit, std::uint64_t timeout_ms, const std::filesystem::path& path) {
    std::variant<std::vector<std::uint32_t>, std::string> index;
    int size = 0;
    const void* data = nullptr;
    if (auto failure = property(api, props, "tavik.presentation_time_index_error")) {
        index = std::move(*failure);
    } else if (data = api.mlt_properties_get_data(props, "tavik.presentation_time_index", &size);
               data != nullptr || size != 0) {
        if (size < 1 || data == nullptr || size % 4 != 0) {
            return std::unexpected(probe_error(path, "MLT returned no valid presentation timestamp index"));
        }
        std::vector<std::uint32_t> values(static_cast<std::size_t>(size) / 4);
        std::memcpy(values.data(), data, values.size() * 4);
        index = std::move(values);
    } else {
        index = scan_presentation_times(resource, video, limit,
                                        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
    }
    if (auto* failure = std::get_if<std::string>(&index)) {
        if (*failure == kScanTimedOut) {
            return std::unexpected(mlt_error_kind::PresentationIndexTimedOut{path, timeout_ms});
        }
        return std::unexpected(probe_error(path, "presentation timestamp index failed: " + *failure));
    }
    return std::move(std::get<std::vector<std::uint32_t>>(index));
}

}  // namespace

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> values) {
    std::ranges::sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::expected<std::vector<std::uint32_t>, MltError> probe_presentation_timestamps(
    const MltRuntime& runtime, const std::filesystem::path& path, std::uint64_t limit,
    std::chrono::nanoseconds timeout) {
    const MltApi& api = runtime.api();
    if (limit < 1 || limit > kMaxTimestampLimit) {
        return std::unexpected(probe_error(path, "presentation timestamp limit must be within 1..=2097152"));
    }
    const auto timeout_ms = whole_milliseconds(timeout);
    if (timeout_ms < 1 || timeout_ms > kMaxTimestampTimeoutMs) {
        return std::unexpected(
            probe_error(path, "presentation timestamp timeout must be within 1..=60000 milliseconds"));
    }
    auto source = ProbeSource::open(api, path);
    if (!source) return std::unexpected(std::move(source.error()));
    MltProperties props = source->properties();

    const auto video = selected_stream(api, props, stream_count(api, props), "video_index", "video");
    if (!video) return std::unexpected(probe_error(path, "MLT found no usable video stream"));

    for (const auto& [name, value] :
         {std::pair{"autorotate", 0}, std::pair{"rotate", 0},
          std::pair{"tavik.presentation_time_index_timeout_ms", static_cast<int>(timeout_ms)},
          std::pair{"tavik.presentation_time_index_limit", static_cast<int>(limit)}}) {
        if (auto set = set_int(api, path, props, name, value); !set) return std::unexpected(std::move(set.error()));
    }
    if (auto frame = decode_first_frame(api, source->producer(), path); !frame) {
        return std::unexpected(std::move(frame.error()));
    }

    auto index = presentation_index(api, props, source->resource(), *video, limit, timeout_ms, path);
    if (!index) return std::unexpected(std::move(index.error()));
    auto& values = *index;
    if (values.empty()) {
        return std::unexpected(probe_error(path, "MLT returned no valid presentation timestamp index"));
    }
    if (values.size() > limit) {
        return std::unexpected(probe_error(path, "MLT presentation timestamp index exceeded its requested limit"));
    }
    return sorted_unique(std::move(values));
}

}  // namespace tavik::mlt::timestamps

namespace tavik::mlt {

namespace {

constexpr std::string_view kScanTarget = "tavik_mlt::media_probe::timestamps";
constexpr std::chrono::milliseconds kSlowScan{250};

std::chrono::nanoseconds scan_timeout(mlt_engine::ScanBudget budget) {
    if (budget == mlt_engine::ScanBudget::Program) {
        return std::chrono::seconds(1) + std::chrono::nanoseconds(400'000'000);
    }
    return std::chrono::seconds(60);
}

}  // namespace

mlt_engine::Scan MltRuntime::scan(const std::filesystem::path& path, mlt_engine::ScanBudget budget) const {
    using mlt_engine::Scan;
    const auto started = std::chrono::steady_clock::now();
    auto timestamps = probe_presentation_timestamps_with_timeout(path, timestamps::kMaxTimestampLimit,
                                                                 scan_timeout(budget));
    Scan outcome = Scan::failed();
    if (timestamps) {
        auto index = mlt_engine::PresentationTimeIndex::from_milliseconds(std::move(*timestamps));
        outcome = Scan::indexed(index ? std::make_shared<const mlt_engine::PresentationTimeIndex>(std::move(*index))
                                      : nullptr);
    } else if (timestamps.error().is<mlt_error_kind::MediaProbe>()) {
        log::warn(kScanTarget, "MLT presentation timestamp index failed",
                  {{"path", path.string()}, {"error", timestamps.error().message()}});
        outcome = Scan::indexed(nullptr);
    } else if (timestamps.error().is<mlt_error_kind::PresentationIndexTimedOut>()) {
        outcome = Scan::timed_out();
    } else {
        log::warn(kScanTarget, "MLT presentation timestamp scan could not run",
                  {{"path", path.string()}, {"error", timestamps.error().message()}});
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed > kSlowScan) {
        log::warn(kScanTarget, "slow MLT presentation timestamp index",
                  {{"path", path.string()},
                   {"elapsed", milliseconds_one_decimal(elapsed) + "ms"},
                   {"budget", budget == mlt_engine::ScanBudget::Program ? "Program" : "Source"},
                   {"timed_out", outcome.outcome == Scan::Outcome::TimedOut ? "true" : "false"}});
    }
    return outcome;
}

std::expected<std::vector<std::uint32_t>, MltError> MltRuntime::probe_presentation_timestamps_with_timeout(
    const std::filesystem::path& path, std::uint64_t limit, std::chrono::nanoseconds timeout) const {
    return timestamps::probe_presentation_timestamps(*this, path, limit, timeout);
}

}  // namespace tavik::mlt

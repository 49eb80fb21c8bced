#include "audio/waveform_peaks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "audio/audio_files.hpp"
#include "utils/file_identity.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::waveform_peaks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::waveform_peaks";

std::error_code last_error() { return {errno, std::generic_category()}; }

double at_least_zero(double v) { return v > 0.0 ? v : 0.0; }  // NaN → 0

void put_le(float v, char* out) {
    auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

float get_le(const unsigned char* in) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return std::bit_cast<float>(bits);
}

// write(2) until done, retrying interrupted calls.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Result<fs::path> peaks_dir() {
    auto base = utils::cache_dir();
    if (!base) return std::unexpected(base.error());
    return *base / FOLDER_NAME;
}

Result<fs::path> peak_path(const fs::path& media_path) {
    auto key = utils::file_identity::file_key(media_path);
    if (!key) {
        return std::unexpected(
            TavikError::io(fmt::format("stat failed for {}: {}", media_path.string(), key.error().message())));
    }
    auto dir = peaks_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / fmt::format("{}.pk{}", *key, PEAKS_PER_SECOND);
}

std::expected<void, mlt::MltError> PeakWindows::push(mlt::timeline::AudioChunk chunk) {
    if (chunk.channels != 1 || chunk.offset != next_sample || chunk.samples.size() != chunk.frames) {
        return std::unexpected(mlt::MltError(mlt::mlt_error_kind::InvalidAudioFrame{fmt::format(
            "non-contiguous waveform peak chunk start={} expected={} channels={} values={} samples={}",
            chunk.offset, next_sample, chunk.channels, chunk.samples.size(), chunk.frames)}));
    }
    for (float sample : chunk.samples) {
        auto window = static_cast<std::size_t>(next_sample / SAMPLES_PER_WINDOW);
        if (window == peaks.size()) peaks.push_back(0.0f);
        peaks[window] = std::max(peaks[window], sample_level(sample));
        ++next_sample;
    }
    return {};
}

Result<std::uint64_t> write_peak_file(const fs::path& path, std::span<const float> peaks) {
    if (peaks.empty()) return 0;
    if (auto dir = audio_files::private_folder(path.parent_path(), "peak cache dir failed"); !dir) {
        return std::unexpected(dir.error());
    }
    std::string bytes(peaks.size() * 4, '\0');
    for (std::size_t i = 0; i < peaks.size(); ++i) put_le(peaks[i], bytes.data() + 4 * i);

    fs::path tmp = path;
    tmp.replace_extension(fmt::format("pk{}.{}-{}.part", PEAKS_PER_SECOND, ::getpid(),
                                      utils::Uuid::v4().to_simple_string()));
    auto fail = [&](std::string_view what, std::error_code ec) -> Result<std::uint64_t> {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return std::unexpected(TavikError::io(fmt::format("peak file {} failed: {}", what, ec.message())));
    };
    {
        utils::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return fail("write", last_error());
        if (!write_all(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0) {
            return fail("write", last_error());
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) return fail("rename", ec);
    return peaks.size();
}

Result<std::optional<std::vector<float>>> read_range(const fs::path& path, std::uint32_t count, double start,
                                                     double end) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || count == 0 || size < 4) return std::optional<std::vector<float>>{};
    const std::uint64_t file_peaks = size / 4;
    const double end_index = std::ceil(at_least_zero(end) * PEAKS_PER_SECOND);
    // The build may come up one window short of the media's end.
    if (end_index > static_cast<double>(file_peaks) + 1.0) return std::optional<std::vector<float>>{};
    const auto first = static_cast<std::uint64_t>(std::floor(at_least_zero(start) * PEAKS_PER_SECOND));
    const auto stop = std::min(static_cast<std::uint64_t>(end_index), file_peaks);
    if (stop <= first) return std::optional<std::vector<float>>{};

    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(TavikError::io(fmt::format("peak file open failed: {}", last_error().message())));
    if (::lseek(fd.get(), static_cast<off_t>(first * 4), SEEK_SET) < 0) {
        return std::unexpected(TavikError::io(fmt::format("peak file seek failed: {}", last_error().message())));
    }
    std::vector<unsigned char> bytes((stop - first) * 4);
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return std::unexpected(TavikError::io(fmt::format("peak file read failed: {}", last_error().message())));
        }
        if (n == 0) {
            return std::unexpected(TavikError::io("peak file read failed: failed to fill whole buffer"));
        }
        got += static_cast<std::size_t>(n);
    }
    std::vector<float> values(stop - first);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = get_le(bytes.data() + 4 * i);
    return std::optional<std::vector<float>>(downsample(values, count));
}

std::vector<float> downsample(std::span<const float> values, std::size_t count) {
    if (values.empty()) return {};
    if (count >= values.size()) return {values.begin(), values.end()};
    const std::size_t len = values.size();
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * len / count;
        const std::size_t to = std::min(std::max((i + 1) * len / count, from + 1), len);
        float peak = 0.0f;
        for (std::size_t j = from; j < to; ++j) peak = std::fmax(peak, values[j]);
        out[i] = peak;
    }
    return out;
}

bool BuildRegistry::claim(const fs::path& path) {
    {
        std::lock_guard lock(failed_mutex_);
        if (auto it = failed_.find(path); it != failed_.end()) {
            if (clock_() - it->second < RETRY_DELAY) return false;
            failed_.erase(it);
        }
    }
    std::lock_guard lock(in_progress_mutex_);
    return in_progress_.insert(path).second;
}

void BuildRegistry::release(const fs::path& path, bool succeeded) {
    if (!succeeded) {
        std::lock_guard lock(failed_mutex_);
        failed_[path] = clock_();
    }
    std::lock_guard lock(in_progress_mutex_);
    in_progress_.erase(path);
}

bool BuildRegistry::building(const fs::path& path) {
    std::lock_guard lock(in_progress_mutex_);
    return in_progress_.contains(path);
}

BuildRegistry& build_registry() {
    static BuildRegistry registry;
    return registry;
}

runtime::Task<Result<std::uint64_t>> run_build(fs::path path, double duration, BuildSteps steps) {
    std::vector<float> peaks;
    peaks.reserve(static_cast<std::size_t>(std::ceil(duration * PEAKS_PER_SECOND)));
    double position = 0.0;
    while (position < duration) {
        const double length = std::min(duration - position, BUILD_SPAN_SECONDS);
        co_await steps.wait_for_playback();
        auto permit = co_await steps.take_permit();
        if (!permit) co_return std::unexpected(permit.error());
        auto render = [&steps, position, length] { return steps.render_span(position, length); };
        SpanResult span;
        try {
            span = co_await runtime::spawn_blocking(render);
        } catch (const std::exception& fault) {
            co_return std::unexpected(TavikError::internal(fmt::format("waveform peak worker failed: {}", fault.what())));
        }
        permit->release();
        if (span) {
            peaks.insert(peaks.end(), span->begin(), span->end());
            position += length;
        } else if (!span.error().cancelled) {
            co_return std::unexpected(TavikError(
                error_kind::PlaybackError{fmt::format("MLT waveform peak build failed: {}", span.error().text)}));
        }
        // Cancelled: playback started; the same span is rendered again.
    }
    co_return write_peak_file(path, peaks);
}

namespace {

runtime::Task<void> build_and_release(BuildRegistry& registry, fs::path path, double duration, BuildSteps steps) {
    const auto started = std::chrono::steady_clock::now();
    auto built = co_await run_build(path, duration, std::move(steps));
    registry.release(path, built.has_value());
    if (built) {
        const std::chrono::duration<double> secs = std::chrono::steady_clock::now() - started;
        log::info(kLogTarget, "waveform.peak_file_built",
                  {{"peaks", std::to_string(*built)}, {"secs", fmt::format("{}", secs.count())}});
    } else {
        log::warn(kLogTarget, "waveform peak file build failed", {{"err", built.error().to_string()}});
    }
}

}  // namespace

bool spawn_build(BuildRegistry& registry, const fs::path& path, double duration, BuildSteps steps) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) == 0) return false;  // present: never rebuilt while it exists
    if (!std::isfinite(duration) || !(duration > 0)) return false;
    if (!registry.claim(path)) return false;
    runtime::spawn(build_and_release(registry, path, duration, std::move(steps)));
    return true;
}

}  // namespace tavik::commands::waveform_peaks

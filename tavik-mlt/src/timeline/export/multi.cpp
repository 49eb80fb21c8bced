#include "tavik-mlt/timeline/export/multi.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <numeric>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::timeline {

#define TAVIK_TRY(expr)                                               \
    do {                                                              \
        if (auto tavik_status_ = (expr); !tavik_status_) {            \
            return std::unexpected(std::move(tavik_status_).error()); \
        }                                                             \
    } while (false)

std::expected<void, MltError> NestedOutput::set(std::string_view name, std::string_view text) {
    return multi_->set(std::to_string(index_) + "." + std::string(name), text);
}

std::expected<void, MltError> NestedOutput::set_int(std::string_view name, std::int32_t value) {
    return set(name, std::to_string(value));
}

namespace {

std::mutex folder_mutex;
std::optional<std::filesystem::path> profile_folder;

bool valid_utf8(const std::string& text) { return utils::lossy_utf8(text) == text; }

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The folder, made 0700 when missing; refused when it is a link, another
// user's, or open to others.
std::expected<std::filesystem::path, std::string> private_folder() {
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard held(folder_mutex);
        folder = profile_folder;
    }
    if (!folder) return std::unexpected(std::string("no private folder for export profiles was set"));
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(folder->string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(folder->c_str(), &st) != 0) return std::unexpected(folder->string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return std::unexpected(folder->string() + ": not a private folder of this user");
    }
    return *folder;
}

}  // namespace

void set_export_profile_folder(std::filesystem::path folder) {
    std::lock_guard held(folder_mutex);
    profile_folder = std::move(folder);
}

TargetProfiles::~TargetProfiles() {
    for (const auto& file : files_) {
        if (file) ::unlink(file->c_str());
    }
}

std::expected<TargetProfiles, MltError> TargetProfiles::write(const SequenceProfile& profile,
                                                              const std::vector<ExportTarget>& targets) {
    TargetProfiles profiles;
    for (const ExportTarget& target : targets) {
        if (!target.size) {
            profiles.files_.emplace_back();
            continue;
        }
        auto folder = private_folder();
        if (!folder) return invalid_timeline("export profile file could not be written: " + folder.error());
        std::string name = (*folder / ("tavik-export-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            return invalid_timeline("export profile file " + name + " could not be written: " + std::strerror(errno));
        }
        profiles.files_.emplace_back(name);
        const bool written = write_all(fd, multi::profile_text(profile, *target.size));
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) return invalid_timeline("export profile file " + name + " could not be written");
    }
    return profiles;
}

namespace multi {

std::string profile_text(const SequenceProfile& profile, ExportSize size) {
    std::uint32_t g = std::gcd(size.width, size.height);
    if (g == 0) g = 1;
    std::string text;
    const auto line = [&](std::string_view key, const std::string& value) {
        text.append(key).append("=").append(value).push_back('\n');
    };
    line("description", "Tavik sequence");
    line("frame_rate_num", std::to_string(profile.frame_rate_num));
    line("frame_rate_den", std::to_string(profile.frame_rate_den));
    line("width", std::to_string(size.width));
    line("height", std::to_string(size.height));
    line("progressive", profile.progressive ? "1" : "0");
    line("sample_aspect_num", "1");
    line("sample_aspect_den", "1");
    line("display_aspect_num", std::to_string(size.width / g));
    line("display_aspect_den", std::to_string(size.height / g));
    line("colorspace", std::to_string(profile.colorspace));
    return text;
}

std::expected<std::uint32_t, MltError> validate_targets(const CompiledTimeline& timeline,
                                                        const std::vector<ExportTarget>& targets) {
    std::optional<std::uint32_t> channels;
    for (const ExportTarget& target : targets) {
        TAVIK_TRY(validate_export_options(timeline, *target.options));
        if (target.options->frame_range || target.options->embedded_subtitles) {
            return invalid_timeline("a multi-target export covers the whole timeline and carries no subtitle track");
        }
        if (target.size && (target.size->width < 2 || target.size->height < 2 ||
                            target.size->width % 2 != 0 || target.size->height % 2 != 0)) {
            return invalid_timeline("an export target size must be even and at least 2x2");
        }
        if (const auto& count = target.options->audio_channels) {
            if (channels && *channels != *count) return invalid_timeline("export targets must share one audio channel count");
            channels = *count;
        }
    }
    return channels.value_or(2);
}

}  // namespace multi

std::expected<void, MltError> CompiledTimeline::export_targets_controlled(
    const std::vector<ExportTarget>& targets, std::shared_ptr<const std::atomic<bool>> cancel,
    const std::function<void(float)>& progress) {
    if (targets.empty()) return invalid_timeline("an export needs at least one target");
    if (targets.size() == 1 && !targets.front().size) {
        return export_controlled(targets.front().path, *targets.front().options, std::move(cancel), progress);
    }
    auto channels = multi::validate_targets(*this, targets);
    if (!channels) return std::unexpected(std::move(channels).error());
    Graph& g = *graph_;
    const MltApi& api = g.api();
    auto profiles = TargetProfiles::write(g.sequence_profile, targets);
    if (!profiles) return std::unexpected(std::move(profiles).error());

    MltConsumer raw = with_service_factory_gate(
        [&] { return api.mlt_factory_consumer(g.profile, "multi", nullptr); });
    if (raw == nullptr) return service_failed("consumer", "multi", "export targets");
    OwnedConsumer multi_consumer(api, raw);
    std::chrono::nanoseconds timeout{0};
    for (const ExportTarget& target : targets) timeout = std::max(timeout, target.options->timeout);
    // One render thread: with several, MLT's multi consumer now and then
    // waits at the end of the producer for a frame that never comes and
    // never stops. Each output still encodes with its own codec threads.
    TAVIK_TRY(multi_consumer.set_int("real_time", -1));
    TAVIK_TRY(multi_consumer.set_int("terminate_on_pause", 1));
    TAVIK_TRY(multi_consumer.set_int("frequency", static_cast<std::int32_t>(std::min<std::uint32_t>(g.audio_sample_rate, kMltAbiMax))));
    TAVIK_TRY(multi_consumer.set_int("channels", static_cast<std::int32_t>(*channels)));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const ExportTarget& target = targets[i];
        const std::string index = std::to_string(i);
        const std::string path = target.path.string();
        if (!valid_utf8(path)) return std::unexpected(MltError(mlt_error_kind::InvalidPath{target.path}));
        TAVIK_TRY(multi_consumer.set(index, "avformat:" + path));
        if (const auto& file = profiles->files()[i]) {
            const std::string profile_path = file->string();
            if (!valid_utf8(profile_path)) return std::unexpected(MltError(mlt_error_kind::InvalidPath{*file}));
            TAVIK_TRY(multi_consumer.set(index + ".mlt_profile", profile_path));
        }
        NestedOutput output(multi_consumer, i);
        TAVIK_TRY(configure_consumer(*this, output, *target.options));
        TAVIK_TRY(multi_consumer.set(index + ".real_time", "-1"));
    }
    Status ran = run_consumer_controlled(api, g.tractor_producer(), multi_consumer, timeout, g.duration,
                                         cancel, progress);
    multi_consumer.release();
    if (!ran) return ran;
    for (const ExportTarget& target : targets) {
        TAVIK_TRY(validate_export_output(target.path));
        TAVIK_TRY(validate_export_streams(g.runtime, target.path, *target.options));
    }
    return {};
}

}  // namespace tavik::mlt::timeline

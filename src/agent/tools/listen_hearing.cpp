#include "agent/tools/listen_hearing.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "agent/tools/watch_tool.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/task_wait.hpp"
#include "server/tasks.hpp"
#include "server/transfer.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::listen_hearing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

std::expected<void, std::string> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(n < 0 ? errno : EIO);
            ::close(fd);
            std::error_code ignored;
            fs::remove(path, ignored);
            return std::unexpected(why);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        std::error_code ignored;
        fs::remove(path, ignored);
        return std::unexpected(why);
    }
    return {};
}

std::string listener_text(const std::string& text) { return watch_tool::cut_text(text, watch_tool::kServerTextLimit); }

std::int16_t hearing_sample(float sample) {
    if (!std::isfinite(sample)) return 0;
    const double limited = std::clamp(static_cast<double>(sample), -1.0, 1.0);
    return static_cast<std::int16_t>(std::lround(limited * 32767.0));
}

mlt_engine::audio_analysis::AnalysisResult<std::vector<std::int16_t>> hearing_pcm(const mlt::MltRuntime& runtime,
                                                                                  const types::MediaItem& item,
                                                                                  double start_sec, double end_sec) {
    std::vector<std::int16_t> samples;
    mlt::timeline::AudioRenderOptions options;
    options.start_seconds = start_sec;
    options.end_seconds = end_sec;
    options.sample_rate = kHearingRate;
    options.channels = 1;
    auto rendered = mlt_engine::audio_analysis::render_source_audio_chunks(
        runtime, item, options, [&samples](mlt::timeline::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            samples.reserve(samples.size() + chunk.samples.size());
            for (float sample : chunk.samples) samples.push_back(hearing_sample(sample));
            return {};
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return samples;
}

std::string hearing_name(const fs::path& source) {
    const std::string stem = utils::lossy_utf8(source.stem().native());
    return (stem.empty() ? std::string("sound") : stem) + ".wav";
}

std::vector<std::uint8_t> wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + std::size_t(data_bytes));
    put_tag(out, "RIFF");
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, rate);
    put_u32(out, rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_bytes);
    for (std::int16_t sample : samples) put_u16(out, static_cast<std::uint16_t>(sample));
    return out;
}

Result<fs::path> listen_dir() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    return utils::ensure_private_dir(*cache / "listen");
}

Json hearing_params(const std::string& url, const fs::path& source, const std::optional<std::string>& intent,
                    std::size_t samples, const Json& measurements) {
    Json listen{{"intent", intent.value_or("")},
                {"duration_sec", static_cast<double>(samples) / kHearingRate},
                {"measurements", measurements}};
    return Json{{"video_url", url}, {"asset_name", hearing_name(source)}, {"lang", "en"}, {"listen", std::move(listen)}};
}

runtime::Task<Leg> hear(platform::AppHandle* app, std::vector<std::int16_t> samples, fs::path source,
                        std::optional<std::string> intent, Json measurements, server::tasks::WaitClock clock) {
    if (samples.empty()) co_return std::unexpected(std::string("nothing was decoded to hear"));
    auto dir = listen_dir();
    if (!dir) co_return std::unexpected("sound not written for the listener: " + dir.error().to_string());
    const fs::path wav = *dir / ("tavik-hear-" + utils::Uuid::v4().to_string() + ".wav");
    {
        const std::vector<std::uint8_t> bytes = wav_bytes(samples, kHearingRate);
        if (auto written = write_new_file(wav, bytes); !written) {
            co_return std::unexpected("sound not written for the listener: " + written.error());
        }
    }
    std::shared_ptr<server::TavikServerClient> client =
        app != nullptr ? app->managed().get<server::TavikServerClient>() : nullptr;
    std::error_code ignored;
    if (!client) {
        fs::remove(wav, ignored);
        co_return std::unexpected(std::string("sound not uploaded: no product server client"));
    }
    auto uploading = server::upload_file_keyed(*client, wav);
    std::expected<server::UploadResponse, server::ServerError> uploaded = co_await std::move(uploading);
    fs::remove(wav, ignored);
    if (!uploaded) co_return std::unexpected("sound not uploaded: " + listener_text(uploaded.error().to_string()));

    Json params = hearing_params(uploaded->url, source, intent, samples.size(), measurements);
    auto creating = server::tasks::create_task_scoped(*client, "media_describe", std::move(params), std::nullopt,
                                                       std::nullopt, std::nullopt, clock);
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected("the listener was not asked: " + listener_text(created.error().to_string()));
    server::task_wait::Fetch fetch = [client](std::string id) { return server::tasks::get_task(*client, std::move(id)); };
    auto waiting = server::task_wait::until_ended(std::move(*created), kHearingLimit, kHearingPoll, clock, fetch);
    server::task_wait::Waited waited = co_await std::move(waiting);
    const server::TaskRecord& record = waited.record;
    if (!waited.ended) {
        co_return std::unexpected("the listener did not answer within " + std::to_string(kHearingLimit.count()) +
                                  " s");
    }
    if (record.status != "completed") {
        const std::string why = record.error && !record.error->empty() ? *record.error : record.status;
        co_return std::unexpected("the listener failed: " + listener_text(why));
    }
    if (!record.result_metadata || !record.result_metadata->is_object() ||
        !record.result_metadata->contains("listen") || !record.result_metadata->at("listen").is_object()) {
        co_return std::unexpected(std::string("the listener answered without a hearing"));
    }
    // The server's text, bounded like the watcher's before the model reads it.
    watch_tool::Answer kept = watch_tool::bounded_answer(record.result_metadata->at("listen"));
    if (!kept) co_return std::unexpected(std::string("the listener answered without a hearing"));
    co_return std::move(*kept);
}

runtime::Task<Leg> hearing_leg(platform::AppHandle* app, HearingPcm pcm, fs::path source,
                               std::optional<std::string> intent, Json measurements, server::tasks::WaitClock clock) {
    if (!pcm) co_return std::unexpected(std::move(pcm.error()));
    auto hearing = hear(app, std::move(*pcm), std::move(source), std::move(intent), std::move(measurements),
                        std::move(clock));
    Leg leg = co_await std::move(hearing);
    co_return leg;
}

}  // namespace tavik::commands::agent_tools::listen_hearing

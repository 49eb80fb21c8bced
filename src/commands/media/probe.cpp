#include "commands/media/probe.hpp"
#include "commands/media/probe_bounded.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/oneshot.hpp"

#include "tavik-mlt/src/media_probe.hpp"

namespace tavik::commands::media {

namespace {

struct ProbeRuntimeCell {
    std::mutex mutex;
    std::optional<mlt::MltRuntime> runtime;
};

ProbeRuntimeCell& cell() {
    // Lives until the process ends, like the runtime it holds.
    static auto* cell = new ProbeRuntimeCell();
    return *cell;
}

}  // namespace

void install_probe_runtime(const mlt::MltRuntime& runtime) {
    auto& probe = cell();
    std::lock_guard held(probe.mutex);
    if (!probe.runtime) probe.runtime = runtime;
}

std::optional<mlt::MltRuntime> probe_runtime() {
    auto& probe = cell();
    std::lock_guard held(probe.mutex);
    return probe.runtime;
}

Result<ProbedMedia> probe_media_with_metadata_at(const mlt::MltRuntime& runtime, const std::filesystem::path& path) {
    auto probed = runtime.probe_media_with_priority(path, mlt::RenderPriority::Background);
    if (!probed) return std::unexpected(TavikError(error_kind::MediaProbe{probed.error().message(), {}}));
    ProbedMedia out;
    types::MediaInfo& info = out.media_info;
    info.duration = probed->duration_seconds;
    if (const auto& video = probed->video) {
        info.width = video->width;
        info.height = video->height;
        info.pixel_aspect_ratio = video->sample_aspect_ratio > 0 ? video->sample_aspect_ratio : 1.0;
        info.fps = video->frame_rate;
        info.codec_video = video->codec;
        out.display_rotation_degrees = static_cast<std::int16_t>(video->rotation);
        out.display_flip_horizontal = video->mirrored;
    }
    if (const auto& audio = probed->audio) {
        info.has_audio = true;
        info.codec_audio = audio->codec;
        info.channels = audio->channels;
        info.sample_rate = audio->sample_rate;
    }
    return out;
}

runtime::Task<Result<ProbedMedia>> probe_media_silent_bounded(std::chrono::milliseconds bound,
                                                              std::filesystem::path path) {
    const std::optional<mlt::MltRuntime> installed = probe_runtime();
    if (!installed) co_return std::unexpected(TavikError::internal("MLT probe runtime is not installed"));
    auto strand = asio::make_strand(runtime::async_pool());
    auto timer = std::make_shared<asio::steady_timer>(strand, bound);
    auto [sender, receiver] = runtime::oneshot<Result<ProbedMedia>>();
    asio::post(runtime::blocking_pool(), [sender, timer, probe_with = *installed, path = std::move(path)] {
        try {
            sender.send(probe_media_with_metadata_at(probe_with, path));
        } catch (const std::exception& e) {
            sender.send(std::unexpected(TavikError::internal(std::string("MLT probe task failed: ") + e.what())));
        }
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    });
    auto expire = [](runtime::OneShotSender<Result<ProbedMedia>> out,
                     std::shared_ptr<asio::steady_timer> clock) -> runtime::Task<void> {
        std::error_code cancelled;
        co_await clock->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        if (!cancelled) out.send(std::unexpected(TavikError::internal("MLT media probe timed out")));
    };
    asio::co_spawn(strand, expire(sender, timer), asio::detached);
    std::optional<Result<ProbedMedia>> outcome = co_await receiver.receive();
    if (!outcome) co_return std::unexpected(TavikError::internal("MLT probe task failed: dropped"));
    co_return std::move(*outcome);
}

}  // namespace tavik::commands::media

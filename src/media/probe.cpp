#include "media/probe.hpp"
#include "media/probe_bounded.hpp"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/oneshot.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "types/media_kind.hpp"
#include "utils/exception_text.hpp"
#include "utils/utf8.hpp"

#include "tavik-mlt/media_probe.hpp"

namespace tavik::commands::media {

namespace {

bool usable_aspect(double value) { return std::isfinite(value) && value > 0; }

types::ColorRange range_of(mlt::ColorRange range) {
    switch (range) {
        case mlt::ColorRange::Limited:
            return types::ColorRange::Limited;
        case mlt::ColorRange::Full:
            return types::ColorRange::Full;
        case mlt::ColorRange::Unknown:
            break;
    }
    return types::ColorRange::Unknown;
}

}  // namespace

types::ColorPrimaries primaries_from_h273(std::int32_t code) {
    using P = types::ColorPrimaries;
    switch (code) {
        case 1:
            return P::Bt709;
        case 5:
            return P::Bt601_625;
        case 6:
            return P::Bt601_525;
        case 9:
            return P::Bt2020;
        case 11:
            return P::DciP3;
        case 12:
            return P::DisplayP3;
        default:
            return P::Unknown;
    }
}

types::ColorTransfer transfer_from_h273(std::optional<std::int32_t> code) {
    using T = types::ColorTransfer;
    if (!code) return T::Unknown;
    switch (*code) {
        case 1:
        case 6:
        case 14:
        case 15:
            return T::Bt1886;
        case 4:
            return T::Gamma22;
        case 5:
            return T::Gamma28;
        case 8:
            return T::Linear;
        case 13:
            return T::Srgb;
        case 16:
            return T::Pq;
        case 18:
            return T::Hlg;
        default:
            return T::Unknown;
    }
}

ProbedMedia probed_media_from(const mlt::MediaProbe& probe, const std::filesystem::path& path) {
    ProbedMedia out;
    types::MediaInfo& info = out.media_info;
    const bool image_kind = types::MediaKind::from_path(path.native()) == types::MediaKind::Image;
    info.duration = image_kind ? 0.0 : probe.duration_seconds;
    if (const auto& video = probe.video) {
        const std::uint16_t rotation = video->rotation;
        const bool quarter = rotation == 90 || rotation == 270;
        info.width = quarter ? video->height : video->width;
        info.height = quarter ? video->width : video->height;
        double aspect = usable_aspect(video->sample_aspect_ratio) ? video->sample_aspect_ratio : 1.0;
        if (quarter) aspect = 1.0 / aspect;
        info.pixel_aspect_ratio = usable_aspect(aspect) ? aspect : 1.0;
        info.fps = video->frame_rate;
        info.codec_video = video->codec;
        out.display_rotation_degrees = static_cast<std::int16_t>(rotation);
        out.display_flip_horizontal = video->mirrored;
        // A transfer alone says too little to read the picture by: without
        // declared primaries the file keeps no source space at all.
        if (video->color_primaries) {
            out.color.source = types::ColorSpace{primaries_from_h273(*video->color_primaries),
                                                 transfer_from_h273(video->color_transfer),
                                                 range_of(video->color_range), std::nullopt};
        }
    }
    if (const auto& audio = probe.audio) {
        info.has_audio = true;
        info.codec_audio = audio->codec;
        info.channels = audio->channels;
        info.sample_rate = audio->sample_rate;
    }
    // A one-picture file is a still, not a 0.04 s movie; a NaN duration
    // fails the comparison and stays as it is.
    const bool still_codec = image_kind || state::compiler_convert_source::is_image_codec(info.codec_video);
    if (info.width != 0 && info.height != 0 && !info.has_audio && info.duration <= 0.1 && still_codec) {
        info.duration = 0.0;
        info.fps = 0.0;
    }
    return out;
}

Result<ProbedMedia> probe_media_with_metadata_at(const mlt::MltRuntime& runtime, const std::filesystem::path& path,
                                                 mlt::RenderPriority priority) {
    auto probed = runtime.probe_media_with_priority(path, priority);
    if (!probed) {
        return std::unexpected(TavikError(error_kind::MediaProbe{
            "MLT media probe failed for '" + utils::lossy_utf8(path.native()) + "': " + probed.error().message(),
            {}}));
    }
    return probed_media_from(*probed, path);
}

namespace {
std::atomic<std::size_t> bounded_running{0};
}  // namespace

std::size_t bounded_probes_running() { return bounded_running.load(); }

runtime::Task<Result<ProbedMedia>> probe_media_silent_bounded(mlt::MltRuntime runtime, std::chrono::milliseconds bound,
                                                              std::filesystem::path path) {
    auto strand = asio::make_strand(runtime::async_pool());
    auto timer = std::make_shared<asio::steady_timer>(strand, bound);
    auto [sender, receiver] = runtime::oneshot<Result<ProbedMedia>>();
    // The task owns its path and runtime handle: once the bound has run out
    // nobody waits for it, and it finishes on its own.
    bounded_running.fetch_add(1);
    asio::post(runtime::blocking_pool(), [sender, timer, probe_with = std::move(runtime), path = std::move(path)] {
        try {
            const std::filesystem::path text(utils::lossy_utf8(path.native()));
            auto probed = probe_media_with_metadata_at(probe_with, text, mlt::RenderPriority::Foreground);
            if (probed) {
                // Only the media info travels on: orientation and colour
                // are the import's business, not this caller's.
                probed->display_rotation_degrees = 0;
                probed->display_flip_horizontal = false;
                probed->color = {};
            }
            sender.send(std::move(probed));
        } catch (...) {
            sender.send(std::unexpected(
                TavikError::internal("MLT probe task failed: " + utils::exception_text(std::current_exception(), "unknown failure"))));
        }
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        bounded_running.fetch_sub(1);
    });
    auto expire = [](runtime::OneShotSender<Result<ProbedMedia>> out,
                     std::shared_ptr<asio::steady_timer> clock) -> runtime::Task<void> {
        std::error_code cancelled;
        co_await clock->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        if (!cancelled) out.send(std::unexpected(TavikError(error_kind::MediaProbe{"MLT media probe timed out", {}})));
    };
    auto expiry = expire(sender, timer);
    asio::co_spawn(strand, std::move(expiry), asio::detached);
    std::optional<Result<ProbedMedia>> outcome = co_await receiver.receive();
    if (!outcome) co_return std::unexpected(TavikError::internal("MLT probe task failed: the task was dropped"));
    co_return std::move(*outcome);
}

}  // namespace tavik::commands::media

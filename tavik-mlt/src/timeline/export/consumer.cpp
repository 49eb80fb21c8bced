#include "tavik-mlt/timeline/export/consumer.hpp"

#include <algorithm>
#include <thread>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/src/timeline/export/consumer_watch.hpp"
#include "tavik-mlt/src/timeline/export/subtitle_remux.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/src/timeline/source_timing.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::timeline {

std::expected<void, MltError> OwnedConsumer::set(std::string_view name, std::string_view text) {
    return set_property(*api_, api_->mlt_consumer_properties(consumer_), name, text);
}

std::expected<void, MltError> OwnedConsumer::set_int(std::string_view name, std::int32_t value) {
    return set_property_int(*api_, api_->mlt_consumer_properties(consumer_), name, value);
}

void OwnedConsumer::release() {
    if (consumer_ == nullptr) return;
    api_->mlt_consumer_stop(consumer_);
    api_->mlt_consumer_close(consumer_);
    consumer_ = nullptr;
    started = false;
}

#define TAVIK_TRY(expr)                                          \
    do {                                                         \
        if (auto tavik_status_ = (expr); !tavik_status_) {       \
            return std::unexpected(std::move(tavik_status_).error()); \
        }                                                        \
    } while (false)

std::expected<void, MltError> set_optional_consumer_properties(ConsumerSink& sink,
                                                               const ExportOptions& o) {
    const auto text = [&](std::string_view name, const std::optional<std::string>& value) -> Status {
        if (!value) return {};
        return sink.set(name, *value);
    };
    TAVIK_TRY(text("pix_fmt", o.pixel_format));
    TAVIK_TRY(text("vprofile", o.video_profile));
    TAVIK_TRY(text("vtag", o.video_tag));
    TAVIK_TRY(text("vb", o.video_bitrate));
    TAVIK_TRY(text("preset", o.preset));
    TAVIK_TRY(text("rescale", o.rescale));
    if (o.color_range) {
        TAVIK_TRY(sink.set("color_range", *o.color_range));
        TAVIK_TRY(sink.set("vcolor_range", *o.color_range));
    }
    if (o.color_primaries) TAVIK_TRY(sink.set_int("color_primaries", *o.color_primaries));
    if (o.color_transfer) TAVIK_TRY(sink.set_int("color_trc", *o.color_transfer));
    if (o.qscale) TAVIK_TRY(sink.set("qscale", std::to_string(*o.qscale)));
    TAVIK_TRY(text("rate_control", o.rate_control));
    if (o.quality) TAVIK_TRY(sink.set("quality", std::to_string(*o.quality)));
    if (o.hw_encoding) TAVIK_TRY(sink.set("hw_encoding", "1"));
    if (o.constant_bit_rate) TAVIK_TRY(sink.set_int("constant_bit_rate", 1));
    if (o.crf) TAVIK_TRY(sink.set_int("crf", *o.crf));
    if (o.faststart) TAVIK_TRY(sink.set("movflags", "+faststart"));
    if (o.embedded_subtitles) {
        TAVIK_TRY(sink.set("subtitle.0.feed", "0"));
        TAVIK_TRY(sink.set("subtitle.0.lang", o.embedded_subtitles->language));
    }
    if (o.image_sequence_start) TAVIK_TRY(sink.set("start_number", std::to_string(*o.image_sequence_start)));
    for (const auto& [name, value] : o.consumer_properties) TAVIK_TRY(sink.set(name, value));
    return {};
}

std::expected<void, MltError> configure_audio(ConsumerSink& sink, const ExportOptions& o) {
    if (o.audio_codec) {
        TAVIK_TRY(sink.set("acodec", *o.audio_codec));
    } else {
        TAVIK_TRY(sink.set_int("an", 1));
        TAVIK_TRY(sink.set_int("audio_off", 1));
    }
    if (o.audio_channels) {
        // Validation keeps the count within 1..32.
        TAVIK_TRY(sink.set_int("ac", static_cast<std::int32_t>(*o.audio_channels)));
    }
    if (o.audio_strict) TAVIK_TRY(sink.set("astrict", *o.audio_strict));
    if (o.audio_bitrate) TAVIK_TRY(sink.set("ab", *o.audio_bitrate));
    return {};
}

std::expected<void, MltError> configure_consumer(const CompiledTimeline& timeline, ConsumerSink& sink,
                                                 const ExportOptions& o) {
    const Graph& g = timeline.graph();
    TAVIK_TRY(sink.set_int("progressive", g.progressive ? 1 : 0));
    TAVIK_TRY(sink.set_int("top_field_first", g.top_field_first ? 1 : 0));
    TAVIK_TRY(sink.set("f", o.container));
    if (writes_video(o)) {
        TAVIK_TRY(sink.set("vcodec", o.video_codec));
    } else {
        TAVIK_TRY(sink.set_int("vn", 1));
    }
    TAVIK_TRY(set_optional_consumer_properties(sink, o));
    TAVIK_TRY(sink.set_int("real_time", -std::max<std::int32_t>(o.threads, 1)));
    TAVIK_TRY(sink.set_int("terminate_on_pause", 1));
    TAVIK_TRY(sink.set_int("ar", static_cast<std::int32_t>(std::min<std::uint32_t>(g.audio_sample_rate, kMltAbiMax))));
    TAVIK_TRY(configure_audio(sink, o));
    for (const auto& [key, value] : o.metadata) {
        auto name = metadata_property_name(key);
        if (!name) return std::unexpected(std::move(name).error());
        TAVIK_TRY(sink.set(*name, value));
    }
    return {};
}

namespace {

using Clock = std::chrono::steady_clock;

float progress_at(MltPosition position, std::uint64_t total_frames) {
    const double p = position < 0 ? 0.0 : static_cast<double>(position);
    const double total = static_cast<double>(std::max<std::uint64_t>(total_frames, 1));
    return static_cast<float>(std::min((p + 1.0) / total, 0.999));
}

// The consumer's own words when its encoding thread gave up.
std::unexpected<MltError> consumer_failed(const MltApi& api, MltConsumer consumer, const ConsumerWatch& watch) {
    const char* target = api.mlt_properties_get(api.mlt_consumer_properties(consumer), "target");
    std::string reason = watch.message().value_or("the consumer stopped on a fatal error");
    return std::unexpected(MltError(mlt_error_kind::InvalidExportOutput{
        target != nullptr ? std::filesystem::path(target) : std::filesystem::path(), std::move(reason)}));
}

std::unexpected<MltError> timed_out(std::chrono::nanoseconds timeout) {
    return std::unexpected(MltError(mlt_error_kind::ExportTimeout{
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count())}));
}

}  // namespace

std::expected<void, MltError> run_consumer_controlled(const MltApi& api, MltProducer producer,
                                                      OwnedConsumer& consumer,
                                                      std::chrono::nanoseconds timeout,
                                                      std::uint64_t total_frames,
                                                      const ExportCancel& cancel,
                                                      const ExportProgress& progress) {
    MltConsumer c = consumer.handle();
    if (const int code = api.mlt_producer_set_speed(producer, 1.0); code != 0) {
        return operation_failed("producer_set_speed", code);
    }
    if (const int code = api.mlt_producer_seek(producer, 0); code != 0) {
        return operation_failed("producer_seek", code);
    }
    if (const int code = api.mlt_consumer_connect(c, api.mlt_producer_service(producer)); code != 0) {
        return operation_failed("consumer_connect", code);
    }
    // Watched from before the start: the encoding thread may fail at once.
    const ConsumerWatch watch(api, c);
    if (const int code = api.mlt_consumer_start(c); code != 0) {
        return operation_failed("consumer_start", code);
    }
    consumer.started = true;
    const Clock::time_point started = Clock::now();
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_acquire); };
    const auto report = [&](float value) {
        if (progress) progress(value);
    };
    report(0.0f);
    const auto stop = [&]() -> Status {
        if (const int code = api.mlt_consumer_stop(c); code != 0) return operation_failed("consumer_stop", code);
        consumer.started = false;
        return {};
    };
    if (cancelled()) {
        TAVIK_TRY(stop());
        return std::unexpected(MltError(mlt_error_kind::ExportCancelled{}));
    }
    // A consumer whose thread failed may still answer that it runs.
    const auto ended = [&] { return watch.failed() || api.mlt_consumer_is_stopped(c) != 0; };
    MltPosition last = 0;
    if (!ended()) {
        last = api.mlt_consumer_position(c);
        report(progress_at(last, total_frames));
        if (Clock::now() - started >= timeout) return timed_out(timeout);
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (cancelled()) {
                TAVIK_TRY(stop());
                return std::unexpected(MltError(mlt_error_kind::ExportCancelled{}));
            }
            if (ended()) break;
            const MltPosition now = api.mlt_consumer_position(c);
            if (now != last) {
                last = now;
                report(progress_at(now, total_frames));
            }
            if (Clock::now() - started >= timeout) return timed_out(timeout);
        }
    }
    TAVIK_TRY(stop());
    if (watch.failed()) return consumer_failed(api, c, watch);
    report(1.0f);
    return {};
}

std::expected<void, MltError> run_consumer(const MltApi& api, MltProducer producer,
                                           OwnedConsumer& consumer) {
    return run_consumer_controlled(api, producer, consumer, std::chrono::seconds(10), 1, nullptr, nullptr);
}

std::filesystem::path sequence_frame_path(const std::filesystem::path& path,
                                          std::uint32_t start_number) {
    std::string name = utils::lossy_utf8(path.filename().native());
    const std::string pattern = "%04d";
    if (name.find(pattern) == std::string::npos) return path;
    std::string number = std::to_string(start_number);
    if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
    for (std::size_t at = name.find(pattern); at != std::string::npos;
         at = name.find(pattern, at + number.size())) {
        name.replace(at, pattern.size(), number);
    }
    std::filesystem::path out = path;
    out.replace_filename(name);
    return out;
}

namespace {

std::pair<std::uint32_t, std::uint32_t> export_range(const Graph& g, const ExportOptions& o) {
    return o.frame_range.value_or(std::pair<std::uint32_t, std::uint32_t>{0, g.duration});
}

}  // namespace

std::expected<void, MltError> CompiledTimeline::export_to(const std::filesystem::path& path,
                                                          const ExportOptions& options) {
    return export_controlled(path, options, nullptr, nullptr);
}

std::expected<void, MltError> CompiledTimeline::export_controlled(
    const std::filesystem::path& path, const ExportOptions& options,
    std::shared_ptr<const std::atomic<bool>> cancel, const std::function<void(float)>& progress) {
    TAVIK_TRY(validate_export_options(*this, options));
    if (options.embedded_subtitles) TAVIK_TRY(subtitle_remux::check_container(options.container));
    auto resource = source_timing::path_cstring(path);
    if (!resource) return std::unexpected(std::move(resource).error());
    Graph& g = *graph_;
    const MltApi& api = g.api();
    MltConsumer raw = with_service_factory_gate(
        [&] { return api.mlt_factory_consumer(g.profile, "avformat", resource->c_str()); });
    if (raw == nullptr) return service_failed("consumer", "avformat", path.string());
    OwnedConsumer consumer(api, raw);
    TAVIK_TRY(configure_consumer(*this, consumer, options));
    MltProducer producer = g.tractor_producer();
    const auto [in, out] = export_range(g, options);
    if (const int code = api.mlt_producer_set_in_and_out(producer, static_cast<MltPosition>(in),
                                                         out == 0 ? 0 : static_cast<MltPosition>(out - 1));
        code != 0) {
        return operation_failed("producer_set_in_and_out", code);
    }
    Status ran = run_consumer_controlled(api, producer, consumer, options.timeout, out - in, cancel, progress);
    const MltPosition last = g.duration == 0 ? 0 : static_cast<MltPosition>(g.duration - 1);
    const int restored = api.mlt_producer_set_in_and_out(producer, 0, last);
    consumer.release();
    if (!ran) return ran;
    if (restored != 0) return operation_failed("producer_set_in_and_out", restored);

    if (options.embedded_subtitles) {
        // The consumer writes no subtitle stream itself: the cues are muxed
        // into a copy beside the output, which then replaces it.
        TAVIK_TRY(subtitle_remux::add_subtitle_stream(path, options, *options.embedded_subtitles, in,
                                                      g.frame_rate_num, g.frame_rate_den));
    }
    const std::filesystem::path written =
        options.image_sequence_start ? sequence_frame_path(path, *options.image_sequence_start) : path;
    TAVIK_TRY(validate_export_output(written));
    return validate_export_streams(g.runtime, written, options);
}

}  // namespace tavik::mlt::timeline

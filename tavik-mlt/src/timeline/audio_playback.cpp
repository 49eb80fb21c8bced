#include "tavik-mlt/timeline/audio_playback.hpp"

#include <cmath>
#include <cstdio>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "utils/log.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr std::string_view kLogTarget = "tavik_mlt::audio_output";

std::string address(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

void diagnostic(const std::string& message) { log::debug(kLogTarget, message); }

std::unexpected<MltError> out_of_range(std::uint32_t frame, std::uint32_t duration) {
    return std::unexpected(MltError(mlt_error_kind::FrameOutOfRange{frame, duration}));
}

}  // namespace

namespace audio_playback {

std::expected<MltConsumer, MltError> create_preview_audio_consumer(CompiledTimeline& timeline,
                                                                   std::int32_t audio_buffer,
                                                                   const std::optional<std::string>& audio_driver,
                                                                   double volume) {
    Graph& g = timeline.graph();
    const MltApi& api = g.api();
    MltConsumer consumer = with_service_factory_gate(
        [&] { return api.mlt_factory_consumer(g.profile, "sdl2_audio", nullptr); });
    if (consumer == nullptr) return service_failed("consumer", "sdl2_audio", "program audio");
    const auto fail = [&](MltError error) -> std::expected<MltConsumer, MltError> {
        api.mlt_consumer_close(consumer);
        return std::unexpected(std::move(error));
    };
    MltProperties p = api.mlt_consumer_properties(consumer);
    Status s = set_property(api, p, "volume", decimal_text(volume));
    if (s) s = set_property_int(api, p, "audio_buffer", audio_buffer);
    if (s) s = set_property_int(api, p, "top_field_first", g.top_field_first ? 1 : 0);
    if (s) s = set_property_int(api, p, "video_off", 1);
    if (s) s = set_property_int(api, p, "real_time", 0);
    if (s && audio_driver) s = set_property(api, p, "audio_driver", *audio_driver);
    if (!s) return fail(std::move(s).error());
    MltProducer producer = g.tractor_producer();
    if (const int code = api.mlt_producer_set_speed(producer, 0.0); code != 0) {
        return fail(MltError::operation("producer_set_speed", code));
    }
    if (const int code = api.mlt_consumer_connect(consumer, api.mlt_producer_service(producer)); code != 0) {
        return fail(MltError::operation("consumer_connect", code));
    }
    return consumer;
}

}  // namespace audio_playback

AudioPlayback::AudioPlayback(const MltRuntime& runtime, CompiledTimeline timeline, MltConsumer consumer,
                             MltFilter meter, const AudioPlaybackOptions& options)
    : runtime_(runtime),
      timeline_(std::move(timeline)),
      consumer_(consumer),
      meter_(meter),
      volume_(options.volume),
      audio_buffer_(options.audio_buffer) {}

AudioPlayback::AudioPlayback(AudioPlayback&& other) noexcept
    : runtime_(other.runtime_),
      timeline_(std::move(other.timeline_)),
      suspended_at_(other.suspended_at_),
      consumer_(std::exchange(other.consumer_, nullptr)),
      meter_(other.meter_),
      last_levels_(other.last_levels_),
      volume_(other.volume_),
      anchor_pending_(other.anchor_pending_),
      anchor_consumer_frame_(other.anchor_consumer_frame_),
      resume_anchor_(other.resume_anchor_),
      audio_buffer_(other.audio_buffer_),
      running_(std::exchange(other.running_, false)),
      playing_(other.playing_) {}

AudioPlayback::~AudioPlayback() {
    if (consumer_ == nullptr) return;
    const MltApi& api = timeline_.graph().api();
    if (running_) api.mlt_consumer_stop(consumer_);
    api.mlt_consumer_close(consumer_);
}

std::expected<AudioPlayback, MltError> AudioPlayback::prepare(const MltRuntime& runtime, const TimelineSpec& spec,
                                                              const AudioPlaybackOptions& options) {
    if (!std::isfinite(options.volume) || options.volume < 0.0) {
        return invalid_timeline("audio playback volume must be finite and non-negative");
    }
    if (options.audio_buffer < 128) return invalid_timeline("audio playback buffer is outside SDL's supported range");
    auto timeline = CompiledTimeline::compile(runtime, spec);
    if (!timeline) return std::unexpected(std::move(timeline).error());
    auto meter = audio_meter::attach_preview_audio_meter(*timeline);
    if (!meter) return std::unexpected(std::move(meter).error());
    auto consumer = audio_playback::create_preview_audio_consumer(*timeline, options.audio_buffer,
                                                                  options.audio_driver, options.volume);
    if (!consumer) return std::unexpected(std::move(consumer).error());
    return AudioPlayback(runtime, std::move(*timeline), *consumer, *meter, options);
}

std::expected<AudioPlayback, MltError> AudioPlayback::start(const MltRuntime& runtime, const TimelineSpec& spec,
                                                            std::uint32_t frame, const AudioPlaybackOptions& options) {
    auto playback = prepare(runtime, spec, options);
    if (!playback) return playback;
    if (auto s = playback->resume_from_frame(frame); !s) return std::unexpected(std::move(s).error());
    return playback;
}

std::uint32_t AudioPlayback::last_frame() const {
    const std::uint32_t duration = timeline_.duration();
    return duration == 0 ? 0 : duration - 1;
}

std::uint32_t AudioPlayback::suspended_position(Instant now) const {
    const auto& [frame, since] = *suspended_at_;
    const Graph& g = timeline_.graph();
    const double elapsed = std::chrono::duration<double>(now - since).count();
    const double advanced = std::floor(std::max(elapsed, 0.0) * g.frame_rate_num / g.frame_rate_den);
    const double total = static_cast<double>(frame) + advanced;
    const std::uint32_t position = total >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(total);
    return std::min(position, last_frame());
}

std::uint32_t AudioPlayback::consumer_position() const {
    const MltPosition c = timeline_.graph().api().mlt_consumer_position(consumer_);
    return c < 0 ? 0u : static_cast<std::uint32_t>(c);
}

std::uint32_t AudioPlayback::position_frames() {
    if (suspended_at_) return suspended_position(std::chrono::steady_clock::now());
    const std::uint32_t c = std::min(consumer_position(), last_frame());
    if (anchor_pending_) {
        if (c == anchor_consumer_frame_) return resume_anchor_;
        anchor_pending_ = false;
    }
    return std::max(c, resume_anchor_);
}

double AudioPlayback::position_seconds() {
    const Graph& g = timeline_.graph();
    return static_cast<double>(position_frames()) * g.frame_rate_den / g.frame_rate_num;
}

bool AudioPlayback::is_at_end() { return position_frames() >= last_frame(); }

std::chrono::duration<double> AudioPlayback::tail_drain_duration() const {
    const Graph& g = timeline_.graph();
    const double frame = static_cast<double>(g.frame_rate_den) / g.frame_rate_num;
    const double buffer = static_cast<double>(audio_buffer_) / std::max<std::uint32_t>(g.audio_sample_rate, 1);
    return std::chrono::duration<double>(frame + buffer);
}

bool AudioPlayback::open_failed() const {
    const MltApi& api = timeline_.graph().api();
    return api.mlt_properties_get_double(api.mlt_consumer_properties(consumer_), "tavik_audio_open_failed") != 0.0;
}

bool AudioPlayback::output_failed() const { return !suspended_at_ && open_failed(); }

audio_meter::AudioLevels AudioPlayback::levels() {
    if (suspended_at_ || open_failed()) return {};
    const MltApi& api = timeline_.graph().api();
    return audio_meter::levels_or_last(api, api.mlt_filter_properties(meter_), last_levels_);
}

void AudioPlayback::note_anchor(std::uint32_t frame) {
    resume_anchor_ = frame;
    const std::uint32_t c = consumer_position();
    anchor_pending_ = c != frame;
    anchor_consumer_frame_ = c;
}

std::expected<void, MltError> AudioPlayback::resume_from_frame(std::uint32_t frame) {
    Graph& g = timeline_.graph();
    const MltApi& api = g.api();
    if (frame >= g.duration) return out_of_range(frame, g.duration);
    const auto& hold = runtime_.output_hold();
    if (hold && hold->load(std::memory_order_acquire)) {
        suspend_output();
        resume_anchor_ = frame;
        playing_ = true;
        suspended_at_ = {frame, std::chrono::steady_clock::now()};
        return {};
    }
    bool seek = true;
    bool failed_open = false;
    if (!suspended_at_ && open_failed()) {
        failed_open = true;
        if (running_) {
            api.mlt_consumer_stop(consumer_);
            running_ = false;
        }
    }
    if (!failed_open && frame == resume_anchor_) seek = false;
    // A consumer thread left running while paused plays the next run at
    // twice its speed once refreshed; it is restarted instead.
    if (running_ && !playing_) {
        api.mlt_consumer_stop(consumer_);
        running_ = false;
    }

    MltProducer producer = g.tractor_producer();
    MltProperties properties = api.mlt_consumer_properties(consumer_);
    const auto attempt = [&]() -> Status {
        if (seek) {
            auto at = position(frame);
            if (!at) return std::unexpected(std::move(at).error());
            if (const int code = api.mlt_producer_seek(producer, *at); code != 0) {
                return operation_failed("producer_seek", code);
            }
        }
        api.mlt_consumer_purge(consumer_);
        if (auto s = set_property(api, properties, "volume", decimal_text(volume_)); !s) return s;
        if (const int code = api.mlt_producer_set_speed(producer, 1.0); code != 0) {
            return operation_failed("producer_set_speed", code);
        }
        if (running_) return set_property_int(api, properties, "refresh", 1);
        diagnostic("consumer=" + address(consumer_) + " start begin frame=" + std::to_string(frame));
        const int code = api.mlt_consumer_start(consumer_);
        diagnostic("consumer=" + address(consumer_) + " start end result=" +
                   (code == 0 ? std::string("Ok(())") : "Err(Operation { operation: \"consumer_start\", code: " +
                                                           std::to_string(code) + " })"));
        if (code != 0) return operation_failed("consumer_start", code);
        running_ = true;
        return {};
    };
    if (auto s = attempt(); !s) {
        api.mlt_producer_set_speed(producer, 0.0);
        (void)set_property(api, properties, "volume", "0");
        api.mlt_consumer_purge(consumer_);
        return s;
    }
    playing_ = true;
    note_anchor(frame);
    return {};
}

std::expected<void, MltError> AudioPlayback::silence() {
    Graph& g = timeline_.graph();
    const MltApi& api = g.api();
    if (auto s = set_property(api, api.mlt_consumer_properties(consumer_), "volume", "0"); !s) return s;
    if (const int code = api.mlt_producer_set_speed(g.tractor_producer(), 0.0); code != 0) {
        return operation_failed("producer_set_speed", code);
    }
    api.mlt_consumer_purge(consumer_);
    playing_ = false;
    return {};
}

std::expected<void, MltError> AudioPlayback::stop() {
    suspended_at_.reset();
    if (playing_) return silence();
    return {};
}

std::expected<void, MltError> AudioPlayback::restore_stopped_frame(std::uint32_t frame) {
    Graph& g = timeline_.graph();
    const MltApi& api = g.api();
    if (frame >= g.duration) return out_of_range(frame, g.duration);
    suspended_at_.reset();
    if (playing_) {
        if (auto s = silence(); !s) return s;
    }
    if (auto s = set_property(api, api.mlt_consumer_properties(consumer_), "volume", "0"); !s) return s;
    api.mlt_consumer_purge(consumer_);
    auto at = position(frame);
    if (!at) return std::unexpected(std::move(at).error());
    MltProducer producer = g.tractor_producer();
    if (const int code = api.mlt_producer_seek(producer, *at); code != 0) return operation_failed("producer_seek", code);
    if (const int code = api.mlt_producer_set_speed(producer, 0.0); code != 0) {
        return operation_failed("producer_set_speed", code);
    }
    note_anchor(frame);
    return {};
}

void AudioPlayback::suspend_output() {
    diagnostic("consumer=" + address(consumer_) + " suspend running=" + (running_ ? "true" : "false") +
               " playing=" + (playing_ ? "true" : "false"));
    if (!running_) return;
    if (playing_) suspended_at_ = {position_frames(), std::chrono::steady_clock::now()};
    diagnostic("consumer=" + address(consumer_) + " stop begin suspended=" +
               (suspended_at_ ? "Some(" + std::to_string(suspended_at_->first) + ")" : std::string("None")));
    const int status = timeline_.graph().api().mlt_consumer_stop(consumer_);
    diagnostic("consumer=" + address(consumer_) + " stop end status=" + std::to_string(status));
    running_ = false;
}

std::expected<void, MltError> AudioPlayback::output_changed(const OutputChange& change) {
    if (change.is_suspend()) {
        suspend_output();
        return {};
    }
    const auto& resume = std::get<OutputChange::Resume>(change.kind);
    if (resume.at_frame && playing_) {
        if (resume.at_frame->frame >= timeline_.duration()) {
            return out_of_range(resume.at_frame->frame, timeline_.duration());
        }
        suspend_output();
        suspended_at_ = {resume.at_frame->frame, resume.at_frame->observed_at};
    }
    if (!suspended_at_) return {};
    const Instant now = std::chrono::steady_clock::now();
    const std::uint32_t frame = suspended_position(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - suspended_at_->second).count();
    suspended_at_.reset();
    diagnostic("consumer=" + address(consumer_) + " resume frame=" + std::to_string(frame) +
               " suspended_ms=" + std::to_string(ms));
    return resume_from_frame(frame);
}

}  // namespace tavik::mlt::timeline

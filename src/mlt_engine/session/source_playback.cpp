#include "mlt_engine/session/source_playback.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "tavik-mlt/timeline/audio_playback.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt_engine::session {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::session::source_playback";
// The same volume and buffer program audio uses.
constexpr double kVolume = 1.0;
constexpr std::int32_t kAudioBuffer = 512;
// A device that never reports movement must not freeze the picture.
constexpr auto kAudioStartWait = std::chrono::seconds(2);

class GraphAudio final : public PlaybackAudio {
public:
    explicit GraphAudio(mlt::timeline::AudioPlayback playback) : playback_(std::move(playback)) {}
    bool playing() override { return playback_.playing(); }
    bool at_end() override { return playback_.is_at_end(); }
    double position_seconds() override { return playback_.position_seconds(); }
    std::chrono::duration<double> tail_drain_duration() override { return playback_.tail_drain_duration(); }
    mlt::timeline::audio_meter::AudioLevels levels() override { return playback_.levels(); }
    std::expected<void, mlt::MltError> output_changed(const mlt::OutputChange& change) override {
        return playback_.output_changed(change);
    }

private:
    mlt::timeline::AudioPlayback playback_;
};

double seconds_between(Instant from, Instant to) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(elapsed / 1'000'000'000) + static_cast<double>(elapsed % 1'000'000'000) / 1e9;
}

}  // namespace

std::optional<std::string> source_audio_driver(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (utils::lossy_utf8(text) != text) return std::nullopt;
    return text;
}

SourcePlayback::SourcePlayback(std::unique_ptr<PlaybackAudio> audio, double start_seconds, Instant now)
    : audio_(std::move(audio)),
      anchor_instant_(now),
      anchor_seconds_(start_seconds),
      waiting_for_audio_(audio_ != nullptr) {}

SourcePlayback SourcePlayback::with_audio(std::unique_ptr<PlaybackAudio> audio, double start_seconds, Instant now) {
    return SourcePlayback(std::move(audio), start_seconds, now);
}

std::expected<SourcePlayback, mlt::MltError> SourcePlayback::start(const mlt::MltRuntime& runtime,
                                                                   const mlt::timeline::TimelineSpec& spec,
                                                                   bool with_audio, std::uint32_t start_frame,
                                                                   double start_seconds) {
    std::unique_ptr<PlaybackAudio> audio;
    if (with_audio) {
        mlt::timeline::AudioPlaybackOptions options;
        options.volume = kVolume;
        options.audio_buffer = kAudioBuffer;
        options.audio_driver = source_audio_driver(std::getenv("TAVIK_MLT_AUDIO_DRIVER"));
        auto playback = mlt::timeline::AudioPlayback::start(runtime, spec, start_frame, options);
        if (!playback) return std::unexpected(std::move(playback.error()));
        audio = std::make_unique<GraphAudio>(std::move(*playback));
    }
    return SourcePlayback(std::move(audio), start_seconds, std::chrono::steady_clock::now());
}

std::optional<Instant> SourcePlayback::frame_deadline(double seconds) const {
    if (waiting_for_audio_) return std::nullopt;
    const double ahead = std::max(seconds - anchor_seconds_, 0.0);
    // Past what the clock can hold there is no deadline to give.
    constexpr double kMaxAhead = 9.0e9;  // seconds; the nanosecond clock ends near 9.2e9
    if (!(ahead <= kMaxAhead)) return std::nullopt;
    const auto offset = std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(ahead));
    if (anchor_instant_ > Instant::max() - offset) return std::nullopt;
    return anchor_instant_ + offset;
}

void SourcePlayback::output_changed(const mlt::OutputChange& change) {
    if (!audio_) return;
    if (auto followed = audio_->output_changed(change); !followed) {
        log::warn(kLogTarget, "Source audio did not follow the output change: " + followed.error().message(),
                  {{"error", followed.error().message()}});
    }
}

void SourcePlayback::anchor(Instant now) {
    anchor_instant_ = now;
    waiting_for_audio_ = false;
}

PlaybackSample SourcePlayback::sample_at(double end_seconds, Instant now) {
    bool audio_running = false;
    if (audio_) {
        audio_running = audio_->playing() && !audio_->at_end();
        if (!audio_running && waiting_for_audio_) anchor(now);
    }
    const bool waited_out = now - anchor_instant_ >= kAudioStartWait;
    if (waiting_for_audio_) {
        if ((audio_ && audio_->position_seconds() > anchor_seconds_) || waited_out) anchor(now);
    }
    const double position = waiting_for_audio_ ? anchor_seconds_ : anchor_seconds_ + seconds_between(anchor_instant_, now);

    bool ended = false;
    if (!audio_) {
        ended = position >= end_seconds;
    } else if (audio_running) {
        end_reached_at_.reset();
    } else if (position >= end_seconds) {
        if (!end_reached_at_) end_reached_at_ = now;
        ended = now - *end_reached_at_ >= audio_->tail_drain_duration();
    }

    PlaybackSample sample;
    sample.has_audio = audio_ != nullptr;
    if (audio_) sample.levels = audio_->levels();
    sample.position_seconds = std::fmin(position, end_seconds);
    sample.end_seconds = end_seconds;
    if (!(audio_ && waiting_for_audio_)) sample.sampled_at = now;
    sample.position = sample.position_seconds;
    sample.ended = ended;
    return sample;
}

}  // namespace tavik::mlt_engine::session

#pragma once
// Program audio through the audio device: its own compiled graph with a
// level meter, played by MLT's sdl2_audio consumer with video off. While the
// output is suspended or held, the position runs on the wall clock so the
// picture can go on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tavik-mlt/audio_output/state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt::timeline {

struct AudioPlaybackOptions {
    double volume = 1.0;           // linear, finite, >= 0
    std::int32_t audio_buffer = 1024;  // sample frames, at least 128
    std::optional<std::string> audio_driver;
};

class AudioPlayback {
public:
    // Compiled, metered and connected, neither running nor playing.
    static std::expected<AudioPlayback, MltError> prepare(const MltRuntime& runtime, const TimelineSpec& spec,
                                                          const AudioPlaybackOptions& options);
    // prepare, then audible from `frame`.
    static std::expected<AudioPlayback, MltError> start(const MltRuntime& runtime, const TimelineSpec& spec,
                                                        std::uint32_t frame, const AudioPlaybackOptions& options);

    AudioPlayback(AudioPlayback&& other) noexcept;
    AudioPlayback& operator=(AudioPlayback&&) = delete;
    AudioPlayback(const AudioPlayback&) = delete;
    ~AudioPlayback();

    std::expected<void, MltError> resume_from_frame(std::uint32_t frame);
    std::expected<void, MltError> restore_stopped_frame(std::uint32_t frame);
    // Silent and paused; the consumer thread keeps running.
    std::expected<void, MltError> stop();
    // Stops the consumer thread, remembering the audible frame.
    void suspend_output();
    std::expected<void, MltError> output_changed(const OutputChange& change);
    bool output_failed() const;

    std::uint32_t position_frames();
    double position_seconds();
    bool is_at_end();
    std::chrono::duration<double> tail_drain_duration() const;
    audio_meter::AudioLevels levels();

    bool running() const { return running_; }
    bool playing() const { return playing_; }
    CompiledTimeline& timeline() { return timeline_; }

private:
    AudioPlayback(const MltRuntime& runtime, CompiledTimeline timeline, MltConsumer consumer, MltFilter meter,
                  const AudioPlaybackOptions& options);
    std::uint32_t last_frame() const;
    std::uint32_t suspended_position(Instant now) const;
    std::uint32_t consumer_position() const;
    void note_anchor(std::uint32_t frame);
    std::expected<void, MltError> silence();
    bool open_failed() const;

    MltRuntime runtime_;
    CompiledTimeline timeline_;
    std::optional<std::pair<std::uint32_t, Instant>> suspended_at_;
    MltConsumer consumer_ = nullptr;
    MltFilter meter_ = nullptr;
    std::optional<audio_meter::AudioLevels> last_levels_;
    double volume_ = 1.0;
    bool anchor_pending_ = false;
    std::uint32_t anchor_consumer_frame_ = 0;
    std::uint32_t resume_anchor_ = 0;
    std::int32_t audio_buffer_ = 1024;
    bool running_ = false;
    bool playing_ = false;
};

namespace audio_playback {

// The sdl2_audio consumer on the timeline's output, connected, with the
// producer at speed 0.
std::expected<MltConsumer, MltError> create_preview_audio_consumer(CompiledTimeline& timeline,
                                                                   std::int32_t audio_buffer,
                                                                   const std::optional<std::string>& audio_driver,
                                                                   double volume);

}  // namespace audio_playback

}  // namespace tavik::mlt::timeline

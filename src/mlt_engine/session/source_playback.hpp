#pragma once
// The playback clock of the source monitor's open source: when each frame
// is due and when playback has ended. With sound, the clock stands still at
// its start until the audio is heard moving (or 2 s have passed, so a
// device that never starts does not freeze the picture); from then on the
// monotonic clock alone drives the position. At the end, playback reports
// ended only once the audio has stopped and its tail has drained.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "tavik-mlt/audio_output/state.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt_engine::session {

using Instant = std::chrono::steady_clock::time_point;

// The clock's view of the source's sound (the audio playback of the graph;
// tests script it).
class PlaybackAudio {
public:
    virtual ~PlaybackAudio() = default;
    virtual bool playing() = 0;
    virtual bool at_end() = 0;
    virtual double position_seconds() = 0;
    virtual std::chrono::duration<double> tail_drain_duration() = 0;
    virtual mlt::timeline::audio_meter::AudioLevels levels() = 0;
    virtual std::expected<void, mlt::MltError> output_changed(const mlt::OutputChange& change) = 0;
};

struct PlaybackSample {
    bool has_audio = false;
    std::optional<mlt::timeline::audio_meter::AudioLevels> levels;
    double position_seconds = 0.0;
    double end_seconds = 0.0;
    // Absent while the clock waits for the audio to start.
    std::optional<Instant> sampled_at;
    double position = 0.0;
    bool ended = false;
};

class SourcePlayback {
public:
    // The audio starts on the source's contract at `start_frame`, with the
    // driver TAVIK_MLT_AUDIO_DRIVER names, volume 1 and 512-frame buffers.
    static std::expected<SourcePlayback, mlt::MltError> start(const mlt::MltRuntime& runtime,
                                                             const mlt::timeline::TimelineSpec& spec,
                                                             bool with_audio, std::uint32_t start_frame,
                                                             double start_seconds);
    // The clock over given audio (or none), anchored at `now`.
    static SourcePlayback with_audio(std::unique_ptr<PlaybackAudio> audio, double start_seconds, Instant now);

    // When the frame at media time `seconds` is due; none while waiting for
    // the audio (show it when ready) or when the instant is not representable.
    std::optional<Instant> frame_deadline(double seconds) const;
    void output_changed(const mlt::OutputChange& change);
    PlaybackSample sample(double end_seconds) { return sample_at(end_seconds, std::chrono::steady_clock::now()); }
    PlaybackSample sample_at(double end_seconds, Instant now);

    bool has_audio() const { return audio_ != nullptr; }
    bool waiting_for_audio() const { return waiting_for_audio_; }
    // The worker presents no new frame while the position maps to this index.
    std::optional<std::uint32_t> last_presented_frame;

private:
    SourcePlayback(std::unique_ptr<PlaybackAudio> audio, double start_seconds, Instant now);
    void anchor(Instant now);

    std::unique_ptr<PlaybackAudio> audio_;
    Instant anchor_instant_;
    double anchor_seconds_ = 0.0;
    bool waiting_for_audio_ = false;
    std::optional<Instant> end_reached_at_;
};

// The text of TAVIK_MLT_AUDIO_DRIVER when set and valid text, else none.
std::optional<std::string> source_audio_driver(const char* value);

}  // namespace tavik::mlt_engine::session

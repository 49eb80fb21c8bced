#pragma once
// The owners of one start's program audio transaction. The audio stage's
// cleanup holds it while the replacement is being begun; the prepared
// playback holds it from then until the commit finishes it. Every begun
// replacement is finished: whoever still holds it when it goes away
// finishes it without committing, in the background.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "preview/monitors/program/playback/cache/start_commit.hpp"
#include "preview/monitors/program/playback/cache/wake_all.hpp"
#include "preview/monitors/program/playback/mlt_start/program_audio.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::playback::mlt_start {

// Finishes `request` without committing on the blocking pool; nobody waits
// and the outcome is ignored.
void give_up_in_background(AudioReplacementRequest request);

class PreparedMltPlayback final : public cache::AudioStartCommit {
public:
    // The page plays the audio: every audio operation succeeds at once.
    static PreparedMltPlayback without_audio(std::uint64_t revision, std::uint64_t start_token, bool proxy,
                                             std::uint8_t preview_divisor);
    // Takes over a begun replacement.
    static PreparedMltPlayback with_audio(AudioReplacementRequest transaction, double start_position,
                                          std::uint8_t preview_divisor);

    PreparedMltPlayback(PreparedMltPlayback&& other) noexcept;
    PreparedMltPlayback& operator=(PreparedMltPlayback&&) = delete;
    PreparedMltPlayback(const PreparedMltPlayback&) = delete;
    ~PreparedMltPlayback() override;

    Result<void> activate_audio_now() override;
    bool has_audio_transaction() const override { return transaction_.has_value(); }
    bool wait_audio_started(std::chrono::milliseconds budget) override;
    // On failure the transaction is kept, so a later finish without
    // committing can still give it up.
    Result<void> finish_audio_now(bool commit) override;

    bool has_mlt_audio() const { return has_mlt_audio_; }
    std::uint64_t revision() const { return revision_; }
    std::uint64_t start_token() const { return start_token_; }
    bool proxy() const { return proxy_; }
    std::uint8_t preview_divisor() const { return preview_divisor_; }

private:
    PreparedMltPlayback() = default;

    std::optional<AudioReplacementRequest> transaction_;
    std::uint64_t revision_ = 0;
    std::uint64_t start_token_ = 0;
    double start_position_ = 0;
    bool has_mlt_audio_ = false;
    bool proxy_ = false;
    std::uint8_t preview_divisor_ = 1;
};

// Shared by the audio stage worker and its cleanup: set once the begin has
// ended, whatever its outcome.
struct StageCompletion {
    std::atomic<bool> done{false};
    cache::WakeAll woken;

    void complete();
    // Resumes once `done` is set (subscribes before it looks).
    runtime::Task<void> wait();
};

class AudioStageCleanup {
public:
    explicit AudioStageCleanup(AudioReplacementRequest request);
    AudioStageCleanup(AudioStageCleanup&& other) noexcept;
    AudioStageCleanup& operator=(AudioStageCleanup&&) = delete;
    AudioStageCleanup(const AudioStageCleanup&) = delete;
    // While armed: once the stage has ended, gives the replacement up.
    ~AudioStageCleanup();

    const std::shared_ptr<StageCompletion>& completion() const { return completion_; }
    void disarm() { request_.reset(); }

private:
    std::optional<AudioReplacementRequest> request_;
    std::shared_ptr<StageCompletion> completion_;
};

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start

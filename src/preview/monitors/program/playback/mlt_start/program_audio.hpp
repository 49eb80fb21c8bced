#pragma once
// The program audio from MLT as a start sees it: one replacement is begun
// for a new start, activated under the start gate right before the anchor is
// written, then finished committing it (or not). The service is an
// interface so that starts can be exercised without an audio device.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::mlt_start {

class ProgramAudioService;

// What the program audio needs to begin, activate or finish one
// replacement; the start token is the transaction's identity.
struct AudioReplacementRequest {
    std::shared_ptr<ProgramAudioService> service;
    std::string sequence_id;
    std::uint64_t revision = 0;
    std::uint64_t start_token = 0;
    bool proxy = false;
    bool effects = false;
};

// The program graph's audio, named by sequence, revision and variant.
struct ProgramAudioGraph {
    std::string sequence_id;
    std::uint64_t revision = 0;
    bool proxy = false;
    bool effects = false;
};

class ProgramAudioService {
public:
    virtual ~ProgramAudioService() = default;

    // All blocking. Failures carry the program audio's texts ("MLT program
    // audio … failed: …"); a sequence id that is not a UUID fails first with
    // "invalid sequence_id: …".
    virtual Result<bool> preroll(const ProgramAudioGraph& graph, double start_secs) = 0;
    virtual Result<void> begin_replacement(const AudioReplacementRequest& request, double start_secs) = 0;
    virtual Result<void> activate_replacement(const AudioReplacementRequest& request) = 0;
    virtual Result<void> finish_replacement(const AudioReplacementRequest& request, bool commit) = 0;
    // True once the audio reports it plays or has passed `position`; false
    // on a failure or at the deadline.
    virtual bool wait_started(const AudioReplacementRequest& request, std::chrono::steady_clock::time_point deadline,
                              double position) = 0;
    // False when the transaction of `start_token` no longer owns the audio.
    virtual Result<bool> stop(const ProgramAudioGraph& graph, std::uint64_t start_token, std::uint64_t new_token) = 0;
    // True when paused.
    virtual Result<bool> pause(const ProgramAudioGraph& graph) = 0;
};

// The application's program graph session. Never null: without a running
// session every call fails.
std::shared_ptr<ProgramAudioService> app_program_audio(platform::AppHandle& app);

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start

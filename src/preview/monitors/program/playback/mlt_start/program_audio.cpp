#include "preview/monitors/program/playback/mlt_start/program_audio.hpp"

#include "preview/monitors/program/mlt_audio.hpp"
#include "platform/app_handle.hpp"

namespace tavik::commands::metal_preview::program::playback::mlt_start {

namespace {

// The start sequence's view of the program audio operations: one graph (or
// one replacement transaction) named by sequence, revision and variant.
mlt_audio::ProgramAudioKey key_of(const ProgramAudioGraph& graph) {
    return {graph.sequence_id, graph.revision, static_cast<std::uint8_t>(graph.proxy ? 1 : 0), graph.effects};
}

mlt_audio::PreparedProgramAudio prepared_of(const AudioReplacementRequest& request) {
    return {{request.sequence_id, request.revision, static_cast<std::uint8_t>(request.proxy ? 1 : 0), request.effects},
            request.start_token};
}

class SessionProgramAudio final : public ProgramAudioService {
public:
    explicit SessionProgramAudio(platform::AppHandle& app) : app_(app) {}

    Result<bool> preroll(const ProgramAudioGraph& graph, double start_secs) override {
        return mlt_audio::prepare_program_audio(app_, key_of(graph), start_secs);
    }

    Result<void> begin_replacement(const AudioReplacementRequest& request, double start_secs) override {
        auto begun = mlt_audio::begin_program_audio_replacement(app_, prepared_of(request), start_secs);
        if (!begun) return std::unexpected(std::move(begun.error()));
        return {};
    }

    Result<void> activate_replacement(const AudioReplacementRequest& request) override {
        return mlt_audio::activate_program_audio_replacement(app_, prepared_of(request));
    }

    Result<void> finish_replacement(const AudioReplacementRequest& request, bool commit) override {
        return mlt_audio::finish_program_audio_replacement(app_, prepared_of(request), commit);
    }

    bool wait_started(const AudioReplacementRequest& request, std::chrono::steady_clock::time_point deadline,
                      double position) override {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        return mlt_audio::wait_program_audio_started(app_, prepared_of(request), deadline - now, position);
    }

    Result<bool> stop(const ProgramAudioGraph& graph, std::uint64_t start_token, std::uint64_t new_token) override {
        return mlt_audio::stop_program_audio(app_, key_of(graph), start_token, new_token);
    }

    Result<bool> pause(const ProgramAudioGraph& graph) override {
        return mlt_audio::pause_program_audio(app_, key_of(graph));
    }

private:
    platform::AppHandle& app_;
};

}  // namespace

std::shared_ptr<ProgramAudioService> app_program_audio(platform::AppHandle& app) {
    return std::make_shared<SessionProgramAudio>(app);
}

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start

#include "commands/metal_preview/program/playback/mlt_start/program_audio.hpp"

#include <thread>

#include "mlt_engine/session/session_manager.hpp"
#include "platform/app_handle.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::mlt_start {

namespace {

namespace ms = mlt_engine::session;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

Result<utils::Uuid> sequence_uuid(const std::string& sequence_id) {
    auto id = utils::Uuid::parse(sequence_id);
    if (!id) return std::unexpected(playback_error("invalid sequence_id: not a UUID: " + sequence_id));
    return *id;
}

ms::GraphOptions options_of(bool proxy, bool effects) {
    ms::GraphOptions options;
    options.options.use_proxies = proxy;
    options.options.effects = effects;
    return options;
}

constexpr auto kStartedPoll = std::chrono::milliseconds(2);

class SessionProgramAudio final : public ProgramAudioService {
public:
    explicit SessionProgramAudio(platform::AppHandle& app) : app_(app) {}

    Result<bool> preroll(const ProgramAudioGraph& graph, double start_secs) override {
        auto id = sequence_uuid(graph.sequence_id);
        if (!id) return std::unexpected(id.error());
        auto s = session("MLT program audio preroll failed: ");
        if (!s) return std::unexpected(s.error());
        auto ready = (*s)->prepare_audio_with_options(*id, graph.revision, options_of(graph.proxy, graph.effects),
                                                      ms::AudioPlaybackParameters{}, start_secs);
        if (!ready) return std::unexpected(playback_error("MLT program audio preroll failed: " + ready.error().message()));
        return *ready;
    }

    Result<void> begin_replacement(const AudioReplacementRequest& request, double start_secs) override {
        auto id = sequence_uuid(request.sequence_id);
        if (!id) return std::unexpected(id.error());
        auto s = session("MLT program audio prepare failed: ");
        if (!s) return std::unexpected(s.error());
        auto begun = (*s)->begin_audio_replacement(*id, request.revision, request.start_token,
                                                   options_of(request.proxy, request.effects),
                                                   ms::AudioPlaybackParameters{}, start_secs);
        if (!begun) return std::unexpected(playback_error("MLT program audio prepare failed: " + begun.error().message()));
        return {};
    }

    Result<void> activate_replacement(const AudioReplacementRequest& request) override {
        auto id = sequence_uuid(request.sequence_id);
        if (!id) return std::unexpected(id.error());
        auto s = session("MLT program audio activation failed: ");
        if (!s) return std::unexpected(s.error());
        auto activated = (*s)->activate_audio_replacement(*id, request.revision, request.start_token,
                                                          options_of(request.proxy, request.effects));
        if (!activated) {
            return std::unexpected(playback_error("MLT program audio activation failed: " + activated.error().message()));
        }
        return {};
    }

    Result<void> finish_replacement(const AudioReplacementRequest& request, bool commit) override {
        auto id = sequence_uuid(request.sequence_id);
        if (!id) return std::unexpected(id.error());
        auto s = session("MLT program audio transaction failed: ");
        if (!s) return std::unexpected(s.error());
        auto finished = (*s)->finish_audio_replacement(*id, request.revision, request.start_token,
                                                       options_of(request.proxy, request.effects), commit);
        if (!finished) {
            return std::unexpected(playback_error("MLT program audio transaction failed: " + finished.error().message()));
        }
        return {};
    }

    bool wait_started(const AudioReplacementRequest& request, std::chrono::steady_clock::time_point deadline,
                      double position) override {
        auto id = sequence_uuid(request.sequence_id);
        auto s = session("");
        if (!id || !s) return false;
        const ms::GraphOptions options = options_of(request.proxy, request.effects);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            auto status = (*s)->audio_status_with_options_within(*id, request.revision, options, deadline - now);
            if (!status) {
                if (!std::holds_alternative<ms::session_error::Busy>(status.error().kind())) return false;
            } else if (*status) {
                if (status->value().output_failed) return false;
                if (status->value().playing || status->value().position_seconds > position) return true;
            }
            std::this_thread::sleep_for(kStartedPoll);
        }
    }

    Result<bool> stop(const ProgramAudioGraph& graph, std::uint64_t start_token, std::uint64_t new_token) override {
        auto id = sequence_uuid(graph.sequence_id);
        if (!id) return std::unexpected(id.error());
        auto s = session("MLT program audio stop failed: ");
        if (!s) return std::unexpected(s.error());
        ms::AudioStopGuard guard;
        guard.transaction_id = start_token;
        guard.rollback_below = new_token;
        auto stopped = (*s)->stop_audio_checked(*id, graph.revision, options_of(graph.proxy, graph.effects), guard);
        if (!stopped) return std::unexpected(playback_error("MLT program audio stop failed: " + stopped.error().message()));
        return *stopped;
    }

    Result<bool> pause(const ProgramAudioGraph& graph) override {
        auto id = sequence_uuid(graph.sequence_id);
        if (!id) return std::unexpected(id.error());
        auto s = session("MLT program audio pause failed: ");
        if (!s) return std::unexpected(s.error());
        auto paused = (*s)->pause_audio_with_options(*id, graph.revision, options_of(graph.proxy, graph.effects));
        if (!paused) return std::unexpected(playback_error("MLT program audio pause failed: " + paused.error().message()));
        return *paused;
    }

private:
    Result<std::shared_ptr<ms::MltSessionManager>> session(const std::string& prefix) {
        auto s = app_.managed().get<ms::MltSessionManager>();
        if (!s) return std::unexpected(playback_error(prefix + "MLT program graph session is not running"));
        return s;
    }

    platform::AppHandle& app_;
};

}  // namespace

std::shared_ptr<ProgramAudioService> app_program_audio(platform::AppHandle& app) {
    return std::make_shared<SessionProgramAudio>(app);
}

}  // namespace tavik::commands::metal_preview::program::playback::mlt_start

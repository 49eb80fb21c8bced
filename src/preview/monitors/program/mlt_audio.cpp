#include "preview/monitors/program/mlt_audio.hpp"

#include <thread>

#include "preview/monitors/program/mlt_path/compile.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "platform/app_handle.hpp"
#include "preview/playback_anchor.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::mlt_audio {

namespace {

namespace ms = mlt_engine::session;
using Clock = std::chrono::steady_clock;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

// The id is checked before anything is sent, so a malformed one never
// reaches the worker.
Result<utils::Uuid> sequence_uuid(const std::string& text) {
    auto id = utils::Uuid::parse(text);
    if (!id) return std::unexpected(playback_error("invalid sequence_id: not a UUID: " + text));
    return *id;
}

ms::GraphOptions options_of(const ProgramAudioKey& key) {
    return ms::GraphOptions(program_audio_options(key.proxy, key.preview_effects));
}

template <typename T>
Result<T> failed(std::string_view prefix, const ms::MltSessionError& error) {
    return std::unexpected(playback_error(std::string(prefix) + error.message()));
}

// The session is registered at start-up. Without it (a shell that never
// started its render sessions) every operation fails instead of ending the
// process: playback then goes on without sound.
Result<std::shared_ptr<ms::MltSessionManager>> session_of(platform::AppHandle& app, std::string_view prefix) {
    auto session = app.managed().get<ms::MltSessionManager>();
    if (!session) return std::unexpected(playback_error(std::string(prefix) + "MLT program graph session is not running"));
    return session;
}

}  // namespace

mlt_engine::compiler::MltCompileOptions program_audio_options(std::uint8_t proxy, bool preview_effects) {
    return mlt_path::scrub_compile_options(mlt_path::ScrubGraphLane::Program, 1, proxy != 0, preview_effects);
}

mlt::timeline::AudioPlaybackOptions program_audio_output() {
    mlt::timeline::AudioPlaybackOptions output;
    output.volume = 1.0;
    output.audio_buffer = 512;
    output.audio_driver.reset();
    return output;
}

// --- over a session ---

Result<bool> prepare_program_audio(const MltSessionManager& session, const ProgramAudioKey& key, double start_secs) {
    auto id = sequence_uuid(key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto ready = session.prepare_audio_with_options(*id, key.revision, options_of(key), program_audio_output(), start_secs);
    if (!ready) return failed<bool>("MLT program audio preroll failed: ", ready.error());
    return *ready;
}

Result<bool> pause_program_audio(const MltSessionManager& session, const ProgramAudioKey& key) {
    auto id = sequence_uuid(key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto paused = session.pause_audio_with_options(*id, key.revision, options_of(key));
    if (!paused) return failed<bool>("MLT program audio pause failed: ", paused.error());
    return *paused;
}

Result<bool> resume_program_audio(const MltSessionManager& session, const ProgramAudioKey& key, std::uint32_t frame) {
    auto id = sequence_uuid(key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto resumed = session.resume_audio_with_options(*id, key.revision, frame, options_of(key));
    if (!resumed) return failed<bool>("MLT program audio resume failed: ", resumed.error());
    return *resumed;
}

Result<bool> stop_program_audio(const MltSessionManager& session, const ProgramAudioKey& key,
                                std::optional<std::uint64_t> transaction, std::optional<std::uint64_t> expected) {
    auto id = sequence_uuid(key.sequence_id);
    if (!id) return std::unexpected(id.error());
    std::optional<ms::AudioStopGuard> guard;
    if (transaction) guard = ms::AudioStopGuard{*transaction, expected};
    auto stopped = session.stop_audio_checked(*id, key.revision, options_of(key), guard);
    if (!stopped) return failed<bool>("MLT program audio stop failed: ", stopped.error());
    // Only a checked stop can be refused; an unconditional one always took.
    return transaction ? *stopped : true;
}

Result<ProgramAudioState> program_audio_status_within(const MltSessionManager& session, const ProgramAudioKey& key,
                                                      std::chrono::nanoseconds limit) {
    auto id = sequence_uuid(key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto status = session.audio_status_with_options_within(*id, key.revision, options_of(key), limit);
    if (!status) {
        if (std::holds_alternative<ms::session_error::Busy>(status.error().kind())) {
            return ProgramAudioState{ProgramAudioBusy{}};
        }
        return failed<ProgramAudioState>("MLT program audio clock failed: ", status.error());
    }
    if (!*status) {
        return std::unexpected(playback_error("MLT program audio is not running for sequence " + key.sequence_id +
                                              " revision " + std::to_string(key.revision)));
    }
    return ProgramAudioState{std::move(**status)};
}

bool wait_program_audio_started(const MltSessionManager& session, const PreparedProgramAudio& prepared,
                                std::chrono::nanoseconds limit, double start_secs) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        auto state = program_audio_status_within(session, prepared.key, deadline - now);
        if (!state) return false;
        if (const auto* status = std::get_if<ms::MltAudioStatus>(&*state)) {
            if (status->output_failed) return false;
            if (status->position_seconds > start_secs || status->at_end) return true;
        }
        std::this_thread::sleep_for(kStartedPoll);
    }
}

Result<void> report_program_audio_stall(const MltSessionManager& session, const preview::TimelinePlaybackAnchor& anchor,
                                        std::uint64_t revision, std::uint32_t frame) {
    if (!anchor.start_token) return std::unexpected(playback_error("MLT audio recovery has no playback transaction"));
    auto id = sequence_uuid(anchor.sequence_id);
    if (!id) return std::unexpected(id.error());
    // The audio of a compare view is compiled with effects whatever the
    // anchor's own flag says.
    const ProgramAudioKey key{anchor.sequence_id, revision, static_cast<std::uint8_t>(anchor.proxy ? 1 : 0),
                              anchor.audio_effects()};
    const ms::GraphRef graph{*id, revision, options_of(key)};
    const Clock::time_point now = Clock::now();
    session.observe_audio_clock_stall(graph, *anchor.start_token, mlt::Position{frame, now}, now);
    return {};
}

Result<bool> begin_program_audio_replacement(const MltSessionManager& session, const PreparedProgramAudio& prepared,
                                             double start_secs) {
    auto id = sequence_uuid(prepared.key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto begun = session.begin_audio_replacement(*id, prepared.key.revision, prepared.transaction,
                                                 options_of(prepared.key), program_audio_output(), start_secs);
    if (!begun) return failed<bool>("MLT program audio prepare failed: ", begun.error());
    return true;
}

Result<void> activate_program_audio_replacement(const MltSessionManager& session, const PreparedProgramAudio& prepared) {
    auto id = sequence_uuid(prepared.key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto activated =
        session.activate_audio_replacement(*id, prepared.key.revision, prepared.transaction, options_of(prepared.key));
    if (!activated) return failed<void>("MLT program audio activation failed: ", activated.error());
    return {};
}

Result<void> finish_program_audio_replacement(const MltSessionManager& session, const PreparedProgramAudio& prepared,
                                              bool commit) {
    auto id = sequence_uuid(prepared.key.sequence_id);
    if (!id) return std::unexpected(id.error());
    auto finished = session.finish_audio_replacement(*id, prepared.key.revision, prepared.transaction,
                                                     options_of(prepared.key), commit);
    if (!finished) return failed<void>("MLT program audio transaction failed: ", finished.error());
    return {};
}

// --- over the application's session: the id is checked first, as above ---

namespace {

template <typename Op>
auto with_session(platform::AppHandle& app, const std::string& sequence_id, std::string_view prefix, Op op)
    -> decltype(op(std::declval<const MltSessionManager&>())) {
    if (auto id = sequence_uuid(sequence_id); !id) return std::unexpected(id.error());
    auto session = session_of(app, prefix);
    if (!session) return std::unexpected(session.error());
    return op(**session);
}

}  // namespace

Result<bool> prepare_program_audio(platform::AppHandle& app, const ProgramAudioKey& key, double start_secs) {
    return with_session(app, key.sequence_id, "MLT program audio preroll failed: ",
                        [&](const MltSessionManager& s) { return prepare_program_audio(s, key, start_secs); });
}

Result<bool> pause_program_audio(platform::AppHandle& app, const ProgramAudioKey& key) {
    return with_session(app, key.sequence_id, "MLT program audio pause failed: ",
                        [&](const MltSessionManager& s) { return pause_program_audio(s, key); });
}

Result<bool> resume_program_audio(platform::AppHandle& app, const ProgramAudioKey& key, std::uint32_t frame) {
    return with_session(app, key.sequence_id, "MLT program audio resume failed: ",
                        [&](const MltSessionManager& s) { return resume_program_audio(s, key, frame); });
}

Result<bool> stop_program_audio(platform::AppHandle& app, const ProgramAudioKey& key,
                                std::optional<std::uint64_t> transaction, std::optional<std::uint64_t> expected) {
    return with_session(app, key.sequence_id, "MLT program audio stop failed: ", [&](const MltSessionManager& s) {
        return stop_program_audio(s, key, transaction, expected);
    });
}

Result<ProgramAudioState> program_audio_status_within(platform::AppHandle& app, const ProgramAudioKey& key,
                                                      std::chrono::nanoseconds limit) {
    return with_session(app, key.sequence_id, "MLT program audio clock failed: ",
                        [&](const MltSessionManager& s) { return program_audio_status_within(s, key, limit); });
}

bool wait_program_audio_started(platform::AppHandle& app, const PreparedProgramAudio& prepared,
                                std::chrono::nanoseconds limit, double start_secs) {
    if (!sequence_uuid(prepared.key.sequence_id)) return false;
    auto session = session_of(app, "");
    if (!session) return false;
    return wait_program_audio_started(**session, prepared, limit, start_secs);
}

Result<void> report_program_audio_stall(platform::AppHandle& app, const preview::TimelinePlaybackAnchor& anchor,
                                        std::uint64_t revision, std::uint32_t frame) {
    if (!anchor.start_token) return std::unexpected(playback_error("MLT audio recovery has no playback transaction"));
    return with_session(app, anchor.sequence_id, "MLT program audio recovery failed: ",
                        [&](const MltSessionManager& s) { return report_program_audio_stall(s, anchor, revision, frame); });
}

Result<bool> begin_program_audio_replacement(platform::AppHandle& app, PreparedProgramAudio prepared,
                                             double start_secs) {
    return with_session(app, prepared.key.sequence_id, "MLT program audio prepare failed: ",
                        [&](const MltSessionManager& s) { return begin_program_audio_replacement(s, prepared, start_secs); });
}

Result<void> activate_program_audio_replacement(platform::AppHandle& app, PreparedProgramAudio prepared) {
    return with_session(app, prepared.key.sequence_id, "MLT program audio activation failed: ",
                        [&](const MltSessionManager& s) { return activate_program_audio_replacement(s, prepared); });
}

Result<void> finish_program_audio_replacement(platform::AppHandle& app, PreparedProgramAudio prepared, bool commit) {
    return with_session(app, prepared.key.sequence_id, "MLT program audio transaction failed: ",
                        [&](const MltSessionManager& s) { return finish_program_audio_replacement(s, prepared, commit); });
}

}  // namespace tavik::commands::metal_preview::program::mlt_audio

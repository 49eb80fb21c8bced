#include "mlt_engine/session/program_audio.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "mlt_engine/session/frame_request.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::session {

namespace {

constexpr std::string_view kProgramAudioLogTarget = "tavik_app_lib::mlt_engine::session::program_audio";

using mlt::timeline::AudioPlayback;
using Clock = std::chrono::steady_clock;

std::unexpected<MltSessionError> pending_error(const utils::Uuid& sequence_id) {
    return std::unexpected(MltSessionError(session_error::AudioReplacementPending{sequence_id}));
}

std::unexpected<MltSessionError> not_found(const utils::Uuid& sequence_id, std::uint64_t transaction_id) {
    return std::unexpected(MltSessionError(session_error::AudioReplacementNotFound{sequence_id, transaction_id}));
}

template <typename T>
std::unexpected<MltSessionError> render_error(std::expected<T, mlt::MltError>&& failed) {
    return std::unexpected(MltSessionError(std::move(failed).error()));
}

SessionResult<CachedGraph*> checked(CachedGraphs& graphs, const GraphRef& ref) {
    return checked_graph(graphs, ref.sequence_id, ref.revision, ref.options);
}

// Takes the replacement in progress out of the graph.
PendingAudioReplacement take_pending(CachedGraph& cached) {
    PendingAudioReplacement record = std::move(*cached.audio_state.pending);
    cached.audio_state.pending.reset();
    return record;
}

void put_back(CachedGraph& cached, PendingAudioReplacement record) {
    cached.audio_state.pending.emplace(std::move(record));
}

// The graph's audio taken out and stopped; it is dropped whether or not it
// stopped cleanly.
SessionResult<void> drop_audio(CachedGraph& cached) {
    if (!cached.audio) return {};
    auto stopped = cached.audio->stop();
    cached.audio.reset();
    if (!stopped) return render_error(std::move(stopped));
    return {};
}

}  // namespace

ProgramAudio::ProgramAudio(mlt::MltRuntime runtime, std::optional<mlt::OutputEvents> events, AudioClock now)
    : runtime_(std::move(runtime)), events_(std::move(events)), now_(now ? std::move(now) : AudioClock(Clock::now)) {}

// A caller that stopped waiting fails the send, which is no reason to stop
// serving.
bool ProgramAudio::serve(CachedGraphs& graphs, Request& request) {
    return std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::PrepareAudio>) {
                r.reply.send(prepare(graphs, r.graph, r.seconds, r.parameters));
            } else if constexpr (std::is_same_v<R, request::StageAudioReplacement>) {
                r.reply.send(begin_replacement(graphs, r.graph, r.transaction_id, r.seconds, r.parameters));
            } else if constexpr (std::is_same_v<R, request::ActivateAudioReplacement>) {
                r.reply.send(activate_replacement(graphs, r.graph, r.transaction_id));
            } else if constexpr (std::is_same_v<R, request::FinishAudioReplacement>) {
                r.reply.send(finish_replacement(graphs, r.graph, r.transaction_id, r.commit));
            } else if constexpr (std::is_same_v<R, request::AudioStatus>) {
                r.reply.send(status(graphs, r.graph));
            } else if constexpr (std::is_same_v<R, request::PauseAudio>) {
                r.reply.send(pause(graphs, r.graph));
            } else if constexpr (std::is_same_v<R, request::ResumeAudio>) {
                r.reply.send(resume(graphs, r.graph, r.frame));
            } else if constexpr (std::is_same_v<R, request::StopAudio>) {
                r.reply.send(stop_checked(graphs, r.graph, r.guard));
            } else if constexpr (std::is_same_v<R, request::AudioClockStall>) {
                observe_clock_stall(graphs, r);
            } else if constexpr (std::is_same_v<R, request::AudioOutputEvent>) {
                output_changed(graphs, r.change.change);
                r.change.acknowledge();
            } else {
                return false;
            }
            return true;
        },
        request);
}

SessionResult<bool> ProgramAudio::prepare(CachedGraphs& graphs, const GraphRef& ref, double seconds,
                                          const AudioPlaybackParameters& parameters) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    if (cached.audio_state.pending) return pending_error(ref.sequence_id);
    auto frame = cached.graph.frame_index_at_seconds(seconds);
    if (!frame) return render_error(std::move(frame));

    if (!cached.audio) {
        auto playback = AudioPlayback::prepare(runtime_, cached.spec, parameters);
        if (!playback) return render_error(std::move(playback));
        if (auto placed = playback->restore_stopped_frame(*frame); !placed) return render_error(std::move(placed));
        cached.audio.emplace(std::move(*playback));
    } else if (cached.audio->playing()) {
        return false;
    } else if (cached.audio->position_frames() != *frame) {
        if (auto placed = cached.audio->restore_stopped_frame(*frame); !placed) return render_error(std::move(placed));
    }
    cached.audio_state.tail_drain_started.reset();
    cached.audio_state.committed_transaction.reset();
    return true;
}

SessionResult<bool> ProgramAudio::pause(CachedGraphs& graphs, const GraphRef& ref) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    if (cached.audio_state.pending) return pending_error(ref.sequence_id);
    cached.audio_state.tail_drain_started.reset();
    if (!cached.audio) return false;
    if (auto stopped = cached.audio->stop(); !stopped) return render_error(std::move(stopped));
    return true;
}

SessionResult<bool> ProgramAudio::resume(CachedGraphs& graphs, const GraphRef& ref, std::uint32_t frame) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    if (cached.audio_state.pending) return pending_error(ref.sequence_id);
    cached.audio_state.tail_drain_started.reset();
    if (!cached.audio) return false;
    if (auto started = cached.audio->resume_from_frame(frame); !started) return render_error(std::move(started));
    return true;
}

SessionResult<std::optional<MltAudioStatus>> ProgramAudio::status(CachedGraphs& graphs, const GraphRef& ref) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    if (!cached.audio) return std::optional<MltAudioStatus>();
    return std::optional<MltAudioStatus>(audio_status(ref.sequence_id, cached));
}

MltAudioStatus ProgramAudio::audio_status(const utils::Uuid& sequence_id, CachedGraph& cached) {
    AudioPlayback& playback = *cached.audio;
    auto& tail = cached.audio_state.tail_drain_started;
    MltAudioStatus status;
    status.sequence_id = sequence_id;
    status.revision = cached.revision;
    status.position_frame = playback.position_frames();
    status.output_failed = playback.output_failed();
    status.playing = playback.playing();

    const std::uint32_t count = cached.graph.duration();
    const std::uint32_t last = count == 0 ? 0 : count - 1;
    std::uint32_t reported = status.position_frame;
    if (status.output_failed || status.position_frame < last) {
        tail.reset();
    } else {
        const auto at = now();
        if (!tail) tail = at;
        if (at - *tail < playback.tail_drain_duration()) {
            status.draining = true;
        } else {
            status.at_end = true;
            reported = count;
        }
    }
    const auto& g = cached.graph.graph();
    status.position_seconds = static_cast<double>(reported) * g.frame_rate_den / g.frame_rate_num;
    status.levels = playback.levels();
    return status;
}

SessionResult<void> ProgramAudio::begin_replacement(CachedGraphs& graphs, const GraphRef& ref,
                                                    std::uint64_t transaction_id, double seconds,
                                                    const AudioPlaybackParameters& parameters) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    if (const auto& pending = cached.audio_state.pending) {
        if (pending->transaction_id >= transaction_id) return pending_error(ref.sequence_id);
        if (auto rolled = finish(cached, ref.sequence_id, pending->transaction_id, false); !rolled) return rolled;
    }
    auto frame = cached.graph.frame_index_at_seconds(seconds);
    if (!frame) return render_error(std::move(frame));

    if (!cached.audio) {
        auto playback = AudioPlayback::prepare(runtime_, cached.spec, parameters);
        if (!playback) return render_error(std::move(playback));
        cached.audio_state.pending.emplace(PendingAudioReplacement{
            transaction_id, audio_replacement::StagedNew{std::move(*playback), *frame}});
    } else {
        cached.audio_state.pending.emplace(PendingAudioReplacement{
            transaction_id, audio_replacement::StagedOverExisting{cached.audio->playing(), *frame}});
    }
    return {};
}

SessionResult<void> ProgramAudio::activate_replacement(CachedGraphs& graphs, const GraphRef& ref,
                                                       std::uint64_t transaction_id) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    const auto& pending = cached.audio_state.pending;
    if (!pending || pending->transaction_id != transaction_id) return not_found(ref.sequence_id, transaction_id);
    PendingAudioReplacement record = take_pending(cached);

    if (auto* over = std::get_if<audio_replacement::StagedOverExisting>(&record.stage)) {
        if (!cached.audio) return not_found(ref.sequence_id, transaction_id);
        const bool was_playing = over->was_playing;
        auto previous = seek_audio_transactionally(*cached.audio, over->target_frame, was_playing);
        if (!previous) {
            put_back(cached, std::move(record));
            return std::unexpected(std::move(previous.error()));
        }
        put_back(cached, PendingAudioReplacement{transaction_id,
                                                 audio_replacement::Activated{false, was_playing, *previous}});
        cached.audio_state.tail_drain_started.reset();
        return {};
    }
    if (auto* staged = std::get_if<audio_replacement::StagedNew>(&record.stage)) {
        if (auto started = staged->playback.resume_from_frame(staged->target_frame); !started) {
            put_back(cached, std::move(record));
            return render_error(std::move(started));
        }
        cached.audio.reset();
        cached.audio.emplace(std::move(staged->playback));
        put_back(cached, PendingAudioReplacement{transaction_id, audio_replacement::Activated{true, false, 0}});
        cached.audio_state.tail_drain_started.reset();
        return {};
    }
    put_back(cached, std::move(record));
    return pending_error(ref.sequence_id);
}

SessionResult<void> ProgramAudio::finish_replacement(CachedGraphs& graphs, const GraphRef& ref,
                                                     std::uint64_t transaction_id, bool commit) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    return finish(**found, ref.sequence_id, transaction_id, commit);
}

SessionResult<void> ProgramAudio::finish(CachedGraph& cached, const utils::Uuid& sequence_id,
                                         std::uint64_t transaction_id, bool commit) {
    const auto& pending = cached.audio_state.pending;
    if (!pending || pending->transaction_id != transaction_id) return not_found(sequence_id, transaction_id);
    PendingAudioReplacement record = take_pending(cached);
    auto* activated = std::get_if<audio_replacement::Activated>(&record.stage);

    if (commit) {
        if (!activated) {
            put_back(cached, std::move(record));
            return pending_error(sequence_id);
        }
        cached.audio_state.committed_transaction = transaction_id;
        return {};
    }
    // A staged record rolls back by being dropped, with any playback it
    // prepared.
    if (!activated) return {};
    if (activated->new_audio_started) {
        cached.audio_state.tail_drain_started.reset();
        return drop_audio(cached);
    }
    if (!cached.audio) return not_found(sequence_id, transaction_id);
    if (activated->was_playing) {
        auto moved = seek_audio_transactionally(*cached.audio, activated->previous_frame, true);
        if (!moved) return std::unexpected(std::move(moved.error()));
        return {};
    }
    if (auto placed = cached.audio->restore_stopped_frame(activated->previous_frame); !placed) {
        return render_error(std::move(placed));
    }
    return {};
}

SessionResult<bool> ProgramAudio::stop_checked(CachedGraphs& graphs, const GraphRef& ref,
                                               const std::optional<AudioStopGuard>& guard) {
    auto found = checked(graphs, ref);
    if (!found) return std::unexpected(std::move(found.error()));
    CachedGraph& cached = **found;
    GraphAudioState& state = cached.audio_state;
    if (guard) {
        if (state.committed_transaction != guard->transaction_id) return false;
        if (state.pending && state.pending->transaction_id != guard->transaction_id) {
            const std::uint64_t pending_id = state.pending->transaction_id;
            if (!guard->rollback_below || pending_id >= *guard->rollback_below) return false;
            if (auto rolled = finish(cached, ref.sequence_id, pending_id, false); !rolled) {
                return std::unexpected(std::move(rolled.error()));
            }
        }
    }
    state.pending.reset();
    state.committed_transaction.reset();
    state.tail_drain_started.reset();
    auto dropped = drop_audio(cached);
    // The playback is gone either way: its pages may go back too.
    (void)mlt::release_unused_allocator_pages();
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    return true;
}

void ProgramAudio::observe_clock_stall(CachedGraphs& graphs, const request::AudioClockStall& observation) {
    auto found = checked(graphs, observation.graph);
    if (!found) {
        log::debug(kProgramAudioLogTarget, "Program clock observation skipped", {{"error", found.error().message()}});
        return;
    }
    CachedGraph& cached = **found;
    GraphAudioState& state = cached.audio_state;
    if (state.committed_transaction != observation.transaction_id || state.pending) return;
    state.tail_drain_started.reset();
    if (!cached.audio || !cached.audio->playing()) return;
    const std::uint32_t position = cached.audio->position_frames();
    if (events_) events_->clock_stalled(mlt::Position{observation.position.frame, observation.seen_at});
    watch_ = ClockStallWatch{observation.graph.sequence_id, observation.transaction_id, position, false};
}

void ProgramAudio::check_clock_stall_watch(CachedGraphs& graphs) {
    if (!watch_) return;
    const auto found = graphs.find(watch_->sequence_id);
    if (found == graphs.end()) return recovered();
    CachedGraph& cached = found->second;
    const GraphAudioState& state = cached.audio_state;
    if (state.committed_transaction != watch_->transaction_id || state.pending) return recovered();
    if (!cached.audio || !cached.audio->playing()) return recovered();
    if (!watch_->suspended && cached.audio->position_frames() != watch_->position) return recovered();
}

void ProgramAudio::recovered() {
    if (events_) events_->clock_recovered();
    watch_.reset();
}

void ProgramAudio::output_changed(CachedGraphs& graphs, const mlt::OutputChange& change) {
    if (change.is_suspend() && watch_) watch_->suspended = true;
    const auto* resume = std::get_if<mlt::OutputChange::Resume>(&change.kind);
    for (auto& [sequence_id, cached] : graphs) {
        cached.audio_state.tail_drain_started.reset();
        if (!cached.audio) continue;
        mlt::OutputChange told = change;
        if (resume) {
            // Only the stalled graph, still on the transaction that stalled,
            // resumes where the coordinator says; everyone else from where
            // it stopped.
            const bool watched = watch_ && resume->at_frame && sequence_id == watch_->sequence_id &&
                                 cached.audio_state.committed_transaction == watch_->transaction_id &&
                                 !cached.audio_state.pending;
            told = mlt::OutputChange::resume(watched ? resume->at_frame : std::nullopt);
        }
        if (auto applied = cached.audio->output_changed(told); !applied) {
            log::debug(kProgramAudioLogTarget, "Program output recovery failed",
                       {{"error", applied.error().message()}});
        }
    }
    if (resume) watch_.reset();
}

std::size_t ProgramAudio::playing(const CachedGraphs& graphs) {
    std::size_t count = 0;
    for (const auto& [sequence_id, cached] : graphs) {
        if (cached.audio && cached.audio->playing()) ++count;
    }
    return count;
}

}  // namespace tavik::mlt_engine::session

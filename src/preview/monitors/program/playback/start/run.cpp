#include "preview/monitors/program/playback/start/run.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "preview/monitors/program/playback/blocking_worker.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/monitors/program/playback/cache/start_commit.hpp"
#include "preview/monitors/program/playback/mlt_start/prepared.hpp"
#include "preview/monitors/program/playback/ops.hpp"
#include "preview/monitors/program/playback/start/program_graph.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "types/export/settings.hpp"

namespace tavik::commands::metal_preview::program::playback::start {

namespace {

using cache::CommitOutcome;
using cache::PlaybackFrameCache;
using cache::StartToken;
using Clock = std::chrono::steady_clock;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool html_diag_only_value() {
    const char* value = std::getenv("TAVIK_SCRUB_DIAG");
    return value != nullptr && std::string_view(value) == "html";
}

bool is_playback(preview::PreviewScheduler& scheduler) { return scheduler.current_mode().is_playback(); }

// Dropping a cache stops its workers, which may wait: never on a task.
runtime::Task<void> clear_on_pool(cache::PlaybackFrameCacheSlot* slot) {
    return runtime::spawn_blocking([slot] { slot->clear(); });
}

}  // namespace

Result<void> check_playback_rate(double rate) {
    if (!std::isfinite(rate) || rate == 0 || std::abs(rate) > 8) {
        return std::unexpected(
            playback_error("program timeline playback rate must be finite, non-zero, and at most 8x, got " +
                           types::export_::plain_number_text(rate)));
    }
    return {};
}

runtime::Task<Result<std::uint64_t>> run_with(std::shared_ptr<cache::PlaybackFrameCacheSlot> slot,
                                              std::shared_ptr<preview::MetalPreviewState> preview,
                                              StartRequest request, StartSteps steps) {
    // 1–5: validation, nothing changed yet.
    if (auto rate = check_playback_rate(request.rate); !rate) co_return std::unexpected(rate.error());
    if (!std::isfinite(request.start_position) || request.start_position < 0) {
        co_return std::unexpected(playback_error("program timeline playback start must be non-negative, got " +
                                                 types::export_::plain_number_text(request.start_position)));
    }
    if (request.pregrade) request.compare_split.reset();
    preview::PreviewScheduler& scheduler = preview->scheduler();
    if (request.expected_mode_epoch &&
        *request.expected_mode_epoch != scheduler.mode_epoch.load(std::memory_order_acquire)) {
        co_return std::unexpected(playback_error("program playback start was superseded by a newer monitor mode"));
    }
    if (!is_playback(scheduler)) {
        co_return std::unexpected(
            playback_error("program playback start requires the Program monitor to be in playback mode"));
    }

    // 6: the thread, parked until an anchor is written.
    if (auto thread = steps.ensure_playback_thread(); !thread) co_return std::unexpected(thread.error());
    const Clock::time_point t0 = Clock::now();

    // 7: rather than render the same startup frames twice, wait for a
    // preparation of this start that is still rendering.
    if (const cache::PrerollMatch match = slot->preroll_matching(request.start_position); match.matches) {
        const Clock::time_point began = Clock::now();
        auto waiting = slot->wait_preroll(match.token, began + steps.preroll_wait);
        const bool finished = co_await std::move(waiting);
        if (preview::scrub_diag_enabled()) {
            preview::scrub_diag::write_diagnostic(fmt::format("play_start adopted preroll finished={} waited_ms={:.1f}",
                                                              finished, ms_since(began)));
        }
    }

    // 8: the token.
    const std::optional<std::uint64_t> expected = request.expected_mode_epoch;
    preview::PreviewScheduler* sched = &scheduler;
    auto still_current = [sched, expected] {
        return is_playback(*sched) && (!expected || *expected == sched->mode_epoch.load(std::memory_order_acquire));
    };
    auto issuing = slot->issue_start_token_if_current(request.request_generation, still_current);
    const std::optional<StartToken> issued = co_await std::move(issuing);
    if (!issued) co_return std::unexpected(cache::superseded_start());
    const StartToken token = *issued;
    cache::StartTokenCleanup cleanup(slot, token);

    // 9: one start prepares and commits at a time.
    std::optional<cache::PlaybackFrameCacheSlot::StartGuard> start_lock = co_await slot->lock_start_if_latest(token);
    if (!start_lock) {
        co_await slot->cleanup_abandoned_start(token);
        cleanup.disarm();
        co_return std::unexpected(cache::superseded_start());
    }

    // 10: what plays now, restored if this start's commit fails.
    std::optional<preview::TimelinePlaybackAnchor> previous = preview->playback_anchor().copy();

    // 11: prepare.
    const std::string sequence_id = request.sequence_id;
    const bool effects = request.effects;
    auto compile = [&steps, sequence_id, effects] { return steps.program_graph(sequence_id, effects); };
    auto compiling = on_blocking_pool(std::move(compile), "MLT program graph worker join failed: ");
    Result<std::uint64_t> revision = co_await std::move(compiling);
    if (!revision) { co_await slot->withdraw_start(token); co_return std::unexpected(revision.error()); }

    mlt_start::FrameCacheJob job{request.sequence_id, *revision,           token,
                                 request.effects,     request.pregrade,    request.preview_divisor,
                                 request.start_position, request.rate};
    auto build = [&steps, job] { return steps.frame_cache(job); };
    auto building = on_blocking_pool(std::move(build), "MLT playback cache worker join failed: ");
    Result<std::unique_ptr<PlaybackFrameCache>> built = co_await std::move(building);
    if (!built) { co_await slot->withdraw_start(token); co_return std::unexpected(built.error()); }
    if (!*built) { co_await slot->withdraw_start(token); co_return std::unexpected(cache::superseded_start()); }

    const bool proxy = (*built)->variant().proxy;
    auto audible_check = [&steps, sequence_id] { return Result<bool>(steps.has_audible_audio(sequence_id)); };
    auto asking = on_blocking_pool(std::move(audible_check), "MLT playback cache worker join failed: ");
    Result<bool> audible = co_await std::move(asking);
    if (!audible) { co_await slot->withdraw_start(token); co_return std::unexpected(audible.error()); }
    cache::PlaybackFrameCacheSlot* target = slot.get();
    auto install = [target, prepared_cache = std::move(*built)]() mutable { target->install(std::move(prepared_cache)); };
    auto installing = runtime::spawn_blocking(std::move(install));
    co_await std::move(installing);
    if (!slot->is_latest(token)) {
        co_await clear_on_pool(target);
        { co_await slot->withdraw_start(token); co_return std::unexpected(cache::superseded_start()); }
    }

    std::optional<mlt_start::PreparedMltPlayback> prepared;
    const bool mlt_audio =
        std::abs(request.rate - 1) <= std::numeric_limits<double>::epsilon() && *audible && steps.audio != nullptr;
    if (mlt_audio) {
        mlt_start::AudioReplacementRequest replacement{steps.audio, request.sequence_id, *revision,
                                                       token,       proxy,               request.effects};
        mlt_start::AudioStageCleanup stage(replacement);
        auto begin = [replacement, position = request.start_position, completion = stage.completion()] {
            return mlt_start::begin_audio_replacement(replacement, position, completion);
        };
        auto beginning = on_blocking_pool(std::move(begin), "MLT audio worker join failed: ");
        Result<void> begun = co_await std::move(beginning);
        // On failure the armed stage gives the replacement up once it ended.
        if (!begun) { co_await slot->withdraw_start(token); co_return std::unexpected(begun.error()); }
        prepared.emplace(mlt_start::PreparedMltPlayback::with_audio(replacement, request.start_position,
                                                                    request.preview_divisor));
        stage.disarm();
    } else {
        prepared.emplace(
            mlt_start::PreparedMltPlayback::without_audio(*revision, token, proxy, request.preview_divisor));
    }
    if (!slot->is_latest(token)) {
        co_await clear_on_pool(target);
        if (prepared->has_mlt_audio()) {
            mlt_start::PreparedMltPlayback* held = &*prepared;
            auto discard = [held] { return held->finish_audio_now(false); };
            auto discarding = on_blocking_pool(std::move(discard), "MLT audio transaction worker join failed: ");
            Result<void> discarded = co_await std::move(discarding);
            if (!discarded) {
                spdlog::warn("failed to discard superseded staged MLT audio error={}", discarded.error().to_string());
            }
        }
        { co_await slot->withdraw_start(token); co_return std::unexpected(cache::superseded_start()); }
    }

    // 12.
    if (preview::scrub_diag_enabled()) {
        preview::scrub_diag::write_diagnostic(
            fmt::format("play_start prepared audio_clock={} ms={:.1f}", prepared->has_mlt_audio(), ms_since(t0)));
    }

    // 13: commit.
    cache::AnchorRequest anchor;
    anchor.revision = *revision;
    anchor.sequence_id = request.sequence_id;
    anchor.compare_split = request.compare_split;
    anchor.start_position = request.start_position;
    anchor.rate = request.rate;
    anchor.proxy = proxy;
    anchor.effects = request.effects;
    anchor.pregrade = request.pregrade;
    anchor.preview_divisor = request.preview_divisor;
    preview::MetalPreviewState* state = preview.get();
    Result<CommitOutcome> outcome = CommitOutcome::NotWritten;
    const bool audio_commit = prepared->has_mlt_audio();
    if (audio_commit) {
        mlt_start::PreparedMltPlayback* held = &*prepared;
        auto commit = [target, state, token, held, anchor] {
            return mlt_start::audio_commit(*target, *state, token, *held, anchor);
        };
        auto committing = on_blocking_pool(std::move(commit), "MLT audio handoff worker join failed: ");
        outcome = co_await std::move(committing);
    } else {
        auto stopper = std::make_shared<mlt_start::ServiceAudioStopper>(steps.audio);
        auto commit = [target, state, token, previous, anchor, stopper] {
            return mlt_start::non_audio_commit(*target, *state, token, previous, anchor, *stopper);
        };
        auto committing = on_blocking_pool(std::move(commit), "MLT non-audio handoff worker join failed: ");
        outcome = co_await std::move(committing);
    }
    if (!outcome) {
        if (!audio_commit) co_return std::unexpected(outcome.error());  // the cleanup withdraws the token
        co_await clear_on_pool(target);
        { co_await slot->withdraw_start(token); co_return std::unexpected(outcome.error()); }
    }
    switch (*outcome) {
    case CommitOutcome::Committed:
        break;
    case CommitOutcome::Superseded:
        co_await clear_on_pool(target);
        co_return std::unexpected(cache::superseded_start());
    case CommitOutcome::NotWritten:
        { co_await slot->withdraw_start(token); co_return std::unexpected(playback_error("timeline playback anchor lock poisoned")); }
    }

    // 14.
    mlt_start::wake_playback_thread(*preview);
    if (html_diag_only_value()) {
        preview::scrub_diag::write_diagnostic(fmt::format("play_start committed ms={:.1f}", ms_since(t0)));
    }
    cleanup.disarm();
    const std::uint64_t epoch = scheduler.mode_epoch.load(std::memory_order_acquire);
    previous.reset();
    start_lock.reset();
    co_return epoch;
}

StartSteps app_start_steps(platform::AppHandle& app, const std::shared_ptr<preview::MetalPreviewState>& preview) {
    StartSteps steps;
    platform::AppHandle* handle = &app;
    steps.ensure_playback_thread = [handle, preview] { return ensure_playback_thread(*handle, preview); };
    steps.program_graph = [handle](const std::string& sequence_id, bool effects) {
        return ensure_start_program_graph(*handle, sequence_id, effects);
    };
    steps.frame_cache = [handle, preview](const mlt_start::FrameCacheJob& job) {
        return mlt_start::prepare_frame_cache(*handle, *preview, job);
    };
    steps.has_audible_audio = [handle](const std::string& sequence_id) {
        return start_sequence_has_audible_audio(*handle, sequence_id);
    };
    steps.audio = mlt_start::app_program_audio(app);
    return steps;
}

runtime::Task<Result<std::uint64_t>> run(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> preview,
                                         StartRequest request) {
    auto slot = app.managed().get<cache::PlaybackFrameCacheSlot>();
    if (!slot) co_return std::unexpected(playback_error("program playback slot is not registered"));
    StartSteps steps = app_start_steps(app, preview);
    auto running = run_with(std::move(slot), std::move(preview), std::move(request), std::move(steps));
    co_return co_await std::move(running);
}

}  // namespace tavik::commands::metal_preview::program::playback::start

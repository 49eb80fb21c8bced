#include "media_embeddings/index_media.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "commands/media_embeddings/lookup.hpp"
#include "media_embeddings/background.hpp"
#include "media_embeddings/background_wake.hpp"
#include "media_embeddings/blocking_task.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/policy.hpp"
#include "media_embeddings/progress.hpp"
#include "media_embeddings/refinement.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/sampling.hpp"
#include "media_embeddings/sampling_refresh.hpp"
#include "media_embeddings/speech.hpp"
#include "media_embeddings/timing.hpp"
#include "platform/app_handle.hpp"
#include "runtime/sync.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/gates.hpp"
#include "types/media.hpp"
#include "types/media_kind.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"
#include "utils/process.hpp"

namespace tavik::commands::media_embeddings {

namespace me = tavik::media_embeddings;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr auto kYieldPoll = std::chrono::milliseconds(50);
constexpr auto kMemoryPoll = std::chrono::milliseconds(500);

// What every check of one call compares against, captured at its start.
struct Call {
    platform::AppHandle& app;
    std::shared_ptr<state::app::AppState> state;
    std::string media_id;
    std::string path;
    std::string key;
    me::background::Scope identity;
    bool prepare = false;
    bool foreground_only = false;
    bool speech_ready = false;
    bool is_image = false;
};

std::unexpected<TavikError> changed(const char* message) {
    return std::unexpected(me::EmbeddingError::invalid(message).to_tavik());
}

bool is_image_path(const std::string& path) {
    return types::MediaKind::from_path(path) == types::MediaKindValue::Image;
}

// True while the window is open on the same project, in front when the
// call asked for that, and the item and its file are unchanged. Never fails.
runtime::Task<bool> still_same(const Call& call) {
    const auto& managed = call.app.managed();
    if (!state::session_of(managed, *call.state)) co_return false;
    if (call.foreground_only) {
        auto front = state::try_foreground_session(managed);
        if (!front || front->shared_state() != call.state) co_return false;
    }
    if (co_await me::background::scope(*call.state) != call.identity) co_return false;
    auto lookup = resolve_media(*call.state, call.media_id, call.path);
    auto item = co_await std::move(lookup);
    if (!item) co_return false;
    auto key = utils::file_identity::file_key(call.path);
    co_return key && *key == call.key;
}

bool speech_for_memory(const Call& call) {
    return call.prepare || me::runtime::speech_loaded() || (!call.is_image && call.speech_ready);
}

bool memory_permitted(const Call& call) {
    const bool resident = me::runtime::resident(true) && (!call.prepare || call.speech_ready);
    return me::resources::permitted_with_speech(resident, speech_for_memory(call));
}

// The phase to show while the step must wait, or nothing when it may go on.
const char* wait_reason(const Call& call) {
    if (mlt::foreground_render_pending() || mlt::foreground_recently_rendered()) return "waiting-playback";
    if (!memory_permitted(call)) return "waiting-memory";
    return nullptr;
}

// Waits while foreground playback or memory pressure asks the step to, then
// runs it. A failure while a wait condition holds is taken as caused by the
// foreground work and the step is tried again.
template <typename Operation>
auto yielding(const Call& call, const me::progress::Window& window, const char* shown, const char* message,
              Operation& operation) -> decltype(operation()) {
    for (;;) {
        while (const char* reason = wait_reason(call)) {
            window.phase(reason);
            if (!co_await still_same(call)) co_return changed(message);
            co_await runtime::sleep_for(kYieldPoll);
        }
        if (!co_await still_same(call)) co_return changed(message);
        window.phase(shown);
        auto outcome = co_await operation();
        if (!outcome && wait_reason(call) != nullptr) continue;
        co_return outcome;
    }
}

std::string window_modality(const me::sampling::Sample& sample) {
    if (sample.image) return "image";
    if (sample.frames.empty()) return "audio";
    return sample.pcm ? "video-audio" : "video";
}

json embedding_request(const me::sampling::Sample& sample, const me::SourceWindow& window, bool speech) {
    json request{{"image", sample.image},
                 {"frame_times", sample.frame_times},
                 {"start", window.start},
                 {"duration", window.end - window.start}};
    if (!sample.frames.empty()) {
        json frames = json::array();
        for (const auto& frame : sample.frames) frames.push_back(frame.string());
        request["frames"] = std::move(frames);
    }
    if (sample.pcm) request["pcm"] = sample.pcm->string();
    if (speech) request["speech"] = true;
    return request;
}

json answer(const me::checkpoint::Progress& progress, bool cached) {
    return json{{"cached", cached},
                {"complete", progress.completed == progress.total && progress.segments != 0},
                {"segments", progress.segments},
                {"completed_windows", progress.completed},
                {"total_windows", cached ? progress.completed : progress.total},
                {"model", me::runtime::MODEL}};
}

bool answers_from_cache(const std::optional<me::checkpoint::Progress>& stored, bool force, bool prepare,
                        bool runtime_ready, bool speech_ready, bool is_image) {
    if (!stored || force || stored->completed != stored->total || stored->segments == 0) return false;
    if (prepare) return runtime_ready && speech_ready && (stored->speech_ready || is_image);
    return stored->speech_ready || is_image || !speech_ready;
}

void emit_progress(platform::AppHandle& app, json payload) { app.emit_all(MEDIA_INDEX_PROGRESS_EVENT, payload); }

// Steps 12 to 29 of a call: everything after the cache check, with the
// active analysis shown.
runtime::Task<Result<json>> index_step(Call& call, const std::shared_ptr<const mlt::MltRuntime>& mlt,
                                       types::MediaItem item, const Locations& where, bool force) {
    auto window = me::progress::Window::start(
        call.identity.project ? me::progress::ProjectKey(call.identity.project->uuid()) : std::nullopt,
        call.media_id);
    const std::string_view label = call.media_id;

    // The memory gate: an idle worker is let go while the call waits.
    for (;;) {
        if (!co_await still_same(call)) co_return changed("Project or media changed while waiting for memory");
        if (memory_permitted(call)) break;
        window.phase("waiting-memory");
        me::runtime::release_if_idle();
        co_await runtime::sleep_for(kMemoryPoll);
    }
    emit_progress(call.app, json{{"mediaId", call.media_id}, {"phase", "preparing"}});

    types::MediaItem fresh;
    {
        auto phase = me::timing::Phase::start(label, "probe");
        auto probe = [&]() -> runtime::Task<Result<types::MediaItem>> {
            auto work = [mlt, item] { return me::sampling::refresh_source(*mlt, item); };
            auto probed = co_await me::run_blocking(std::move(work));
            if (!probed) co_return std::unexpected(probed.error());
            if (!*probed) co_return std::unexpected(TavikError::internal(probed->error()));
            co_return std::move(**probed);
        };
        auto probed = co_await yielding(call, window, "preparing", "Project or media changed while yielding", probe);
        if (!probed) co_return std::unexpected(probed.error());
        fresh = std::move(*probed);
    }

    json device = nullptr;
    {
        auto phase = me::timing::Phase::start(label, "runtime_prepare");
        auto start_worker = [&]() -> runtime::Task<Result<json>> {
            auto& worker = me::runtime::WORKER();
            auto guard = co_await worker.lock.lock(false);
            auto ensure = me::runtime::ensure(worker.slot, where.runtime, call.prepare, me::profile::Profile::Media);
            auto receipt = co_await std::move(ensure);
            if (!receipt) co_return std::unexpected(receipt.error().to_tavik());
            co_return std::move(*receipt);
        };
        auto receipt =
            co_await yielding(call, window, "preparing", "Project or media changed before model loading", start_worker);
        if (!receipt) co_return std::unexpected(receipt.error());
        if (receipt->is_object() && receipt->contains("device")) device = (*receipt)["device"];
    }

    call.is_image = is_image_path(fresh.file_path);
    if (call.prepare) {
        auto preparing = me::refinement::prepare(call.app, where.runtime);
        co_await std::move(preparing);
    }
    const bool speech = !call.is_image && me::speech::ready(where.runtime);
    const double duration = call.is_image ? 0.0 : fresh.media_info.duration;

    me::checkpoint::Progress progress;
    {
        auto phase = me::timing::Phase::start(label, "checkpoint_begin");
        auto begin = [folder = where.checkpoints, key = call.key, image = call.is_image, force, speech, duration] {
            auto qos = utils::process::BackgroundQosGuard::enter();
            return me::checkpoint::begin_profile(folder, key, image, force, speech, duration);
        };
        auto begun = co_await me::run_blocking(std::move(begin));
        if (!begun) co_return std::unexpected(begun.error());
        if (!*begun) co_return std::unexpected(begun->error().to_tavik());
        progress = **begun;
    }
    const fs::path scratch = where.runtime / "scratch";
    const auto started = std::chrono::steady_clock::now();

    if (!(progress.completed == progress.total && progress.segments != 0)) {
        const auto position = static_cast<std::uint32_t>(progress.completed);
        auto source_window = me::policy::window_at(call.is_image, position, duration);
        if (!source_window) co_return std::unexpected(source_window.error().to_tavik());
        if (!co_await still_same(call)) co_return changed("Project or media changed while indexing");

        me::sampling::Sample sample;
        {
            auto phase = me::timing::Phase::start(label, "sample");
            auto extract = [&]() -> runtime::Task<Result<me::sampling::Sample>> {
                runtime::AsyncSemaphore::Permit permit;
                {
                    auto permit_phase = me::timing::Phase::start(label, "decode_permit");
                    permit = co_await call.state->render.render_slots->acquire();
                }
                auto work = [mlt, fresh, scratch, w = *source_window] {
                    return me::sampling::extract(*mlt, fresh, scratch, w.start, w.end);
                };
                auto extracted = co_await me::run_blocking(std::move(work));
                if (!extracted) co_return std::unexpected(extracted.error());
                if (!*extracted) co_return std::unexpected(extracted->error().to_tavik());
                co_return std::move(**extracted);
            };
            auto extracted =
                co_await yielding(call, window, "sampling", "Project or media changed while yielding", extract);
            if (!extracted) co_return std::unexpected(extracted.error());
            sample = std::move(*extracted);
        }

        std::vector<me::index::Segment> segments;
        std::optional<me::speech::Transcript> transcript;
        {
            auto phase = me::timing::Phase::start(label, "embed");
            const json request = embedding_request(sample, *source_window, speech);
            auto embed = [&]() -> runtime::Task<Result<me::inference::WindowEmbedding>> {
                auto asked = me::runtime::embed_window(where.runtime, request);
                auto embedded = co_await std::move(asked);
                if (!embedded) co_return std::unexpected(embedded.error().to_tavik());
                co_return std::move(*embedded);
            };
            auto embedded =
                co_await yielding(call, window, "embedding", "Project or media changed before inference", embed);
            if (!embedded) co_return std::unexpected(embedded.error());
            segments.push_back({window_modality(sample), std::move(embedded->vector), source_window->start,
                                source_window->end});
            if (embedded->speech) {
                segments.push_back({"speech", std::move(embedded->speech->vector), source_window->start,
                                    source_window->end});
                transcript = std::move(embedded->speech->transcript);
            }
        }
        // The worker has read the files; they go before the window is stored.
        sample = me::sampling::Sample();

        if (!co_await still_same(call)) co_return changed("Project or media changed before window publication");
        window.phase("saving");
        {
            auto phase = me::timing::Phase::start(label, "checkpoint_append");
            auto append = [folder = where.checkpoints, key = call.key, position, segments = std::move(segments), speech,
                           transcript = std::move(transcript)] {
                auto qos = utils::process::BackgroundQosGuard::enter();
                return me::checkpoint::append_window(folder, key, position, segments, speech, transcript);
            };
            auto appended = co_await me::run_blocking(std::move(append));
            if (!appended) co_return std::unexpected(appended.error());
            if (!*appended) co_return std::unexpected(appended->error().to_tavik());
            progress = **appended;
        }
        emit_progress(call.app, json{{"mediaId", call.media_id},
                                     {"phase", "indexing"},
                                     {"completed", progress.completed},
                                     {"total", progress.total}});
    }

    const bool same = co_await still_same(call);
    auto key = utils::file_identity::file_key(call.path);
    if (!same || !key || *key != call.key) co_return changed("Project or media changed while indexing; retry analysis");
    me::background::wake();
    json out = answer(progress, false);
    out["device"] = std::move(device);
    out["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    co_return out;
}

}  // namespace

runtime::AsyncMutex& INDEX_LOCK() {
    // Never destroyed: an indexing call may still be unwinding at exit.
    static runtime::AsyncMutex* const lock = new runtime::AsyncMutex();
    return *lock;
}

runtime::Task<Result<json>> index_media_semantic_owned(platform::AppHandle& app,
                                                       std::shared_ptr<state::app::AppState> state,
                                                       std::shared_ptr<const mlt::MltRuntime> mlt,
                                                       std::string media_id, std::string path, bool force,
                                                       bool prepare, bool foreground_only) {
    me::background::wake();
    if (!mlt) co_return std::unexpected(TavikError::internal("The MLT runtime is not available"));
    auto request_phase = me::timing::Phase::start(media_id, "request");
    Call call{app, state, media_id, path, {}, {}, prepare, foreground_only};
    types::MediaItem item;
    Locations where;
    {
        auto phase = me::timing::Phase::start(media_id, "resolve_source");
        call.identity = co_await me::background::scope(*state);
        auto lookup = resolve_media(*state, media_id, path);
        auto resolved = co_await std::move(lookup);
        if (!resolved) co_return std::unexpected(resolved.error());
        item = std::move(*resolved);
        if (path.starts_with("http://") || path.starts_with("https://")) {
            co_return changed("Import/download this media locally before indexing");
        }
        auto located = locations(app);
        if (!located) co_return std::unexpected(located.error());
        where = std::move(*located);
        auto key = utils::file_identity::file_key(path);
        if (!key) co_return std::unexpected(me::EmbeddingError::io(key.error()).to_tavik());
        call.key = std::move(*key);
    }
    runtime::AsyncMutex::Guard held;
    {
        auto phase = me::timing::Phase::start(media_id, "index_lock");
        held = co_await INDEX_LOCK().lock();
    }
    if (!co_await still_same(call)) co_return changed("Project or media changed");

    std::optional<me::checkpoint::Progress> stored;
    {
        auto phase = me::timing::Phase::start(media_id, "cache_status");
        auto status = [folder = where.checkpoints, key = call.key] { return me::checkpoint::status(folder, key); };
        auto read = co_await me::run_blocking(std::move(status));
        if (!read) co_return std::unexpected(read.error());
        stored = std::move(*read);
    }
    call.is_image = is_image_path(path);
    call.speech_ready = me::speech::ready(where.runtime);
    const bool runtime_ready = me::runtime::ready(where.runtime);
    if (prepare && runtime_ready && call.speech_ready) {
        auto preparing = me::refinement::prepare(app, where.runtime);
        co_await std::move(preparing);
    }
    if (answers_from_cache(stored, force, prepare, runtime_ready, call.speech_ready, call.is_image)) {
        co_return answer(*stored, true);
    }
    auto step = index_step(call, mlt, std::move(item), where, force);
    co_return co_await std::move(step);
}

}  // namespace tavik::commands::media_embeddings

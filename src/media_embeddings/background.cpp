#include "media_embeddings/background.hpp"

#include <atomic>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>

#include <nlohmann/json.hpp>

#include "commands/media_embeddings/lookup.hpp"
#include "media_embeddings/refinement_background.hpp"
#include "media_embeddings/background_wake.hpp"
#include "media_embeddings/blocking_task.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/index_media.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/speech.hpp"
#include "platform/app_handle.hpp"
#include "platform/event_listeners.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media.hpp"
#include "types/media_kind.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace tavik::media_embeddings::background {

namespace fs = std::filesystem;
namespace lookup = tavik::commands::media_embeddings;
using AppState = state::app::AppState;

namespace {

constexpr std::string_view kTarget = "media_embeddings::background";
constexpr std::string_view kTimingTarget = "media_embeddings::timing";

bool worth_indexing(const types::MediaItem& item) {
    const auto& info = item.media_info;
    if (item.is_offline || !((info.width != 0 && info.height != 0) || info.has_audio)) return false;
    const auto kind = types::MediaKind::from_path(item.file_path);
    return kind != types::MediaKindValue::Text && kind != types::MediaKindValue::Document &&
           kind != types::MediaKindValue::NonMedia;
}

bool indexed(const fs::path& checkpoints, const std::string& key, bool speech_ready) {
    auto progress = checkpoint::status(checkpoints, key);
    if (!progress || progress->completed != progress->total || progress->segments == 0) return false;
    return !speech_ready || progress->image || progress->speech_ready;
}

std::shared_ptr<AppState> foreground_window(platform::AppHandle& app) {
    auto session = state::try_foreground_session(app.managed());
    return session ? session->shared_state() : nullptr;
}

// Steps 1 to 7 of a pass: the foreground window's pending media, checked
// on both sides of every wait so that one project's scan never feeds
// another's queue.
tavik::runtime::Task<Scan> scan_foreground(platform::AppHandle& app) {
    Scan out;
    out.window = foreground_window(app);
    if (!out.window) {
        out.pending.emplace();
        co_return out;
    }
    out.scope = co_await scope(*out.window);
    auto where = lookup::locations(app);
    if (!where) {
        log::debug(kTarget, "passive native media index scan deferred", {{"error", where.error().to_string()}});
        co_return out;
    }
    out.pending.emplace();
    if (!runtime::ready(where->runtime)) co_return out;
    const bool speech_ready = speech::ready(where->runtime);
    auto media = co_await lookup::current_media(*out.window);
    auto same_front = [&]() -> tavik::runtime::Task<bool> {
        if (foreground_window(app) != out.window) co_return false;
        co_return co_await scope(*out.window) == out.scope;
    };
    if (!co_await same_front()) co_return out;
    auto work = [media = std::move(media), folder = where->checkpoints, speech_ready] {
        return pending(media, folder, speech_ready);
    };
    auto found = co_await run_blocking(std::move(work));
    if (!found) {
        log::debug(kTarget, "passive native media index scan deferred", {{"error", found.error().to_string()}});
        out.pending.reset();
        co_return out;
    }
    if (co_await same_front()) out.pending = std::move(*found);
    co_return out;
}

std::atomic<std::uint64_t> WAIT_GENERATION{0};

}  // namespace

std::size_t SourceHash::operator()(const Source& source) const {
    const std::hash<std::string> text;
    std::size_t seed = text(source.media_id);
    for (const auto* part : {&source.path, &source.key}) seed ^= text(*part) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

tavik::runtime::Task<Scope> scope(AppState& state) {
    Scope out;
    {
        auto id = co_await state.project.project_id.read();
        out.project = *id;
    }
    auto project = co_await state.project.project.read();
    out.created_at = project->project_info.created_at;
    co_return out;
}

std::vector<Source> pending(const std::vector<types::MediaItem>& media, const fs::path& checkpoints,
                            bool speech_ready) {
    auto qos = utils::process::BackgroundQosGuard::enter();
    std::vector<Source> out;
    for (const auto& item : media) {
        if (!worth_indexing(item)) continue;
        auto key = utils::file_identity::file_key(item.file_path);
        if (!key) continue;
        if (indexed(checkpoints, *key, speech_ready)) continue;
        out.push_back({item.id.to_string(), utils::lossy_utf8(item.file_path), std::move(*key)});
    }
    return out;
}

tavik::runtime::Task<bool> Indexer::pass() {
    auto scanning = hooks_.scan();
    Scan found = co_await std::move(scanning);
    if (!found.pending) co_return false;
    Key key{found.window, found.scope};
    if (!last_key_ || !(*last_key_ == key)) {
        scheduler_ = Scheduler();
        last_key_ = std::move(key);
    }
    scheduler_.reconcile(*found.pending, hooks_.now());
    auto next = scheduler_.pop_front();
    if (!next) co_return false;
    log::debug(kTimingTarget, "native queue window started", {{"media_id", next->media_id}});
    const auto started = std::chrono::steady_clock::now();
    auto indexing = hooks_.index(found.window, *next);
    auto answer = co_await std::move(indexing);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log::debug(kTimingTarget, "native queue window ended",
               {{"media_id", next->media_id}, {"seconds", std::to_string(seconds)}});
    if (!answer) {
        log::debug(kTarget, "passive native media index deferred",
                   {{"media_id", next->media_id}, {"error", answer.error().to_string()}});
        scheduler_.defer(*next, hooks_.now() + kRetryAfterFailure);
    }
    co_return true;
}

tavik::runtime::Task<void> wait_for_wake_or(std::chrono::steady_clock::duration limit) {
    // The wake-up signal cannot be waited on with a limit, so a timer gives
    // the signal instead. The timer is cancelled once the wait ends, and a
    // timer that fires anyway finds a newer generation and stays quiet.
    const std::uint64_t generation = WAIT_GENERATION.fetch_add(1) + 1;
    auto strand = asio::make_strand(tavik::runtime::async_pool());
    auto timer = std::make_shared<asio::steady_timer>(strand, limit);
    asio::co_spawn(
        strand,
        [](std::shared_ptr<asio::steady_timer> waiting, std::uint64_t mine) -> tavik::runtime::Task<void> {
            std::error_code ec;
            co_await waiting->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!ec && WAIT_GENERATION.load() == mine) wake();
        }(timer, generation),
        asio::detached);
    co_await wait_for_wake();
    WAIT_GENERATION.fetch_add(1);
    asio::post(strand, [timer] { timer->cancel(); });
}

void watch_memory_once(const std::function<bool(bool resident, bool speech)>& permitted) {
    if (!permitted(runtime::resident(false), runtime::speech_loaded())) runtime::release_if_idle();
}

namespace {

tavik::runtime::Task<void> run(platform::AppHandle& app) {
    Indexer::Hooks hooks;
    hooks.now = [] { return std::chrono::steady_clock::now(); };
    hooks.scan = [&app] { return scan_foreground(app); };
    hooks.index = [&app](std::shared_ptr<AppState> window, const Source& source) {
        return lookup::index_media_semantic_owned(app, std::move(window), app.managed().get<mlt::MltRuntime>(),
                                                  source.media_id, source.path, false, false, true);
    };
    Indexer indexer(std::move(hooks));
    for (;;) {
        bool more = false;
        try {
            more = co_await indexer.pass();
        } catch (const std::exception& failure) {
            // The loop outlives any one failure; the item is tried again
            // at a later pass.
            log::debug(kTarget, "passive native media index scan deferred", {{"error", std::string(failure.what())}});
        }
        if (!more) co_await wait_for_wake_or(kIdleWait);
    }
}

tavik::runtime::Task<void> watch_memory() {
    for (;;) {
        watch_memory_once([](bool resident, bool speech) { return resources::permitted_with_speech(resident, speech); });
        co_await tavik::runtime::sleep_for(kMemoryWatchPeriod);
    }
}

}  // namespace

void wake_on_events(platform::EventListeners& listeners) {
    for (const std::string_view event : kWakeEvents) listeners.listen(std::string(event), [] { wake(); });
}

void start(platform::AppHandle& app) {
    app.managed().manage(std::make_shared<platform::EventListeners>());
    if (const auto listeners = app.managed().get<platform::EventListeners>()) wake_on_events(*listeners);
    tavik::runtime::spawn(run(app));
    tavik::runtime::spawn(watch_memory());
    // Without its folders the refinement task has nothing to work on.
    if (auto where = lookup::locations(app)) refinement::start(app, where->runtime, where->checkpoints);
}

}  // namespace tavik::media_embeddings::background

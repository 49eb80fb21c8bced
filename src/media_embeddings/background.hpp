#pragma once
// The background indexer: keeps the semantic index of the project in the
// foreground window complete without the user asking. It scans that
// project's media for items whose checkpoint is missing or incomplete,
// queues them first in, first out, and hands one at a time to the indexing
// driver in its foreground-only mode, so that an item is abandoned as soon
// as its project leaves the front. An item whose indexing failed waits 60
// seconds before it is queued again. With nothing to do the loop sleeps
// until it is woken (`background::wake`) or for at most 60 seconds.
//
// Beside it, a watchdog looks at memory every 2 seconds and lets an idle
// embedding worker go when memory no longer allows it to stay resident.
//
// Besides the indexing driver and its timer, the loop is woken by the
// events that can make new work: "media-imported", "project:files-changed"
// and "tavik://editor-window-activate" (a window coming to the front may
// show another project), heard through the shell's back-end listeners.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "media_embeddings/scheduler.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
class EventListeners;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::media_embeddings::background {

inline constexpr auto kRetryAfterFailure = std::chrono::seconds(60);
inline constexpr auto kIdleWait = std::chrono::seconds(60);
inline constexpr auto kMemoryWatchPeriod = std::chrono::seconds(2);

// One media item that needs indexing. A replaced file has another key, so
// it is another source: its old deferral does not hold it back.
struct Source {
    std::string media_id;
    std::string path;  // invalid UTF-8 replaced
    std::string key;   // utils::file_identity::file_key of the path
    friend bool operator==(const Source&, const Source&) = default;
};

struct SourceHash {
    std::size_t operator()(const Source& source) const;
};

using Scheduler = scheduler::Scheduler<Source, SourceHash>;

// Which project a window shows: its project id and its document's creation
// time, so that a replaced document counts as another project.
struct Scope {
    std::optional<types::project_model::ProjectId> project;
    tavik::json::UtcDateTime created_at{};
    friend bool operator==(const Scope&, const Scope&) = default;
};

tavik::runtime::Task<Scope> scope(state::app::AppState& state);

// The items of `media` (in its order) that are worth indexing and not
// indexed yet. Blocks; reads file keys and checkpoints.
std::vector<Source> pending(const std::vector<types::MediaItem>& media, const std::filesystem::path& checkpoints,
                            bool speech_ready);

// What one pass of the loop found: the foreground window, its scope and
// its pending sources, or nothing when the scan failed (then the queue is
// left as it was).
struct Scan {
    std::shared_ptr<state::app::AppState> window;
    Scope scope;
    std::optional<std::vector<Source>> pending;
};

// The loop's queue and its memory of which window and project it serves.
// Its steps reach the application through `Hooks`, so that tests can drive
// it with their own clock, scans and indexing.
class Indexer {
public:
    struct Hooks {
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<tavik::runtime::Task<Scan>()> scan;
        std::function<tavik::runtime::Task<Result<nlohmann::json>>(std::shared_ptr<state::app::AppState>,
                                                                   const Source&)>
            index;
    };

    explicit Indexer(Hooks hooks) : hooks_(std::move(hooks)) {}

    // Scans, reconciles and indexes at most one source. True when a source
    // was indexed (successfully or not), so the next pass may follow at
    // once; false when the loop should wait.
    tavik::runtime::Task<bool> pass();

    const Scheduler& scheduler() const { return scheduler_; }

private:
    struct Key {
        std::shared_ptr<state::app::AppState> window;
        Scope scope;
        bool operator==(const Key&) const = default;
    };
    Hooks hooks_;
    Scheduler scheduler_;
    std::optional<Key> last_key_;
};

// Waits until `wake` is called or `limit` has passed.
tavik::runtime::Task<void> wait_for_wake_or(std::chrono::steady_clock::duration limit);

// One look of the memory watchdog: lets an idle worker go when `permitted`
// (asked with the resident and speech states) refuses it.
void watch_memory_once(const std::function<bool(bool resident, bool speech)>& permitted);

// The events that wake the loop.
inline constexpr std::string_view kWakeEvents[] = {"media-imported", "project:files-changed",
                                                   "tavik://editor-window-activate"};

// Has `listeners` wake the loop on each of kWakeEvents.
void wake_on_events(platform::EventListeners& listeners);

// Starts the indexing loop and the memory watchdog; they live until the
// process ends, and has the app's event listeners (made here if it has
// none yet) wake the loop. Called once, by the setup hook.
void start(platform::AppHandle& app);

}  // namespace tavik::media_embeddings::background

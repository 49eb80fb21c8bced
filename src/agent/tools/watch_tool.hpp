#pragma once
// watch_media: the model watches a window of a media-bin item in motion. The
// window becomes a small MP4 proxy (rendered under the window's render
// limiter), which is uploaded to the product server and shown to its
// watcher model as a "media_describe" task; the watcher's answer comes back
// with the facts the model needs to map its times to source seconds.
//
// What the watcher answers is the server's, not ours: it is read as
// untrusted input (times that are not finite or fall outside the window are
// dropped, texts bounded), and an answer of the wrong shape is a soft
// "watch_error", never a failed call. The proxies live in a private folder
// of the user's cache and are deleted once uploaded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "server/tasks_api.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::watch_tool {

// The arguments of watch_media and watch_timeline.
struct WatchArgs {
    std::string query;
    std::optional<double> start_seconds;
    std::optional<double> end_seconds;
    std::optional<std::string> focus;
    std::optional<std::string> reference;
    bool viewer = false;
    bool editor = false;
};

// The numbers reach the watcher as the booleans "viewer" and "editor".
enum class WatchMode : std::uint8_t { plain = 0, viewer = 1, editor = 2 };

// editor wins over viewer; neither is plain.
WatchMode mode_of(const WatchArgs& args);

// The strict reading of a tool's argument text (an empty text, null or {}
// gives the defaults); the reader's message on failure.
std::expected<WatchArgs, std::string> read_args(std::string_view text);

// What one look renders and tells the watcher.
struct LookPlan {
    std::uint16_t size_limit = 1280;  // longer side of the proxy, px
    std::uint32_t step_ms = 100;      // one proxy frame lasts this long
    bool audio = false;
    std::uint8_t quality = 23;
    double snapped_start = 0;
    double snapped_end = 0;
};

inline constexpr double kMaxSoundWindow = 120.0;  // seconds; longer windows are silent
inline constexpr double kMaxCritiqueWindow = 120.0;

// The look plan of the window (start, end): at most 150 frames unless the
// step is 33 ms, the window snapped to the step (never fewer than 1 frame).
LookPlan plan_look(double start, double end, WatchMode mode, bool with_reference);

// The sampling rate the watcher is told for a snapped window, whatever the
// proxy's own step: 1000 / max(100, ceil(length × 1000 / 150)).
double watcher_fps(double snapped_start, double snapped_end);

// What a look hands to the watcher beside the proxies.
struct WatchSpec {
    std::string focus;
    double duration_sec = 0;
    double fps = 0;
    std::optional<nlohmann::json> measured;  // an object; critique only
    WatchMode mode = WatchMode::plain;
    bool halves = false;
};

// The answer of one look: the watcher's JSON, or the message of a failed
// render or watch (written as "watch_error").
using Answer = std::expected<nlohmann::json, std::string>;

struct Look {
    double start = 0;  // the snapped window
    double end = 0;
    Answer answer;
};

// The clocks a watch waits on: the render-slot wait and the task polling.
// The system clock unless a test replaces it (ScopedWatchClock).
server::tasks::WaitClock watch_clock();

class ScopedWatchClock {
public:
    explicit ScopedWatchClock(server::tasks::WaitClock clock);
    ~ScopedWatchClock();
    ScopedWatchClock(const ScopedWatchClock&) = delete;
    ScopedWatchClock& operator=(const ScopedWatchClock&) = delete;

private:
    std::optional<server::tasks::WaitClock> previous_;
};

// What every step of a watch works in: the application, the calling
// window's state and the clock.
struct WatchEnv {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;
    server::tasks::WaitClock clock = watch_clock();
    ToolCtx ctx;
};

inline constexpr std::chrono::seconds kRenderSlotWait{30};
inline constexpr std::chrono::seconds kWatchLimit{180};
inline constexpr std::chrono::seconds kWatchLimitWithReference{570};
inline constexpr std::chrono::milliseconds kPollInterval{1500};

// One permit of `slots`, waiting at most `wait` on `clock` in arrival order:
// "timed out waiting for a render slot" when the wait runs out. A waiter that
// gave up keeps its place and hands the permit straight on when it comes.
runtime::Task<std::expected<runtime::AsyncSemaphore::Permit, std::string>> render_permit(
    std::shared_ptr<runtime::AsyncSemaphore> slots, std::chrono::milliseconds wait, server::tasks::WaitClock clock);

// The private folder the watch renders go to: <cache>/watch, 0700.
Result<std::filesystem::path> watch_dir();

// A new proxy path "tavik-watch-{uuid}.mp4" in watch_dir().
Result<std::filesystem::path> new_proxy_path();

// The copy of the calling window's media items, taken under the project's
// read lock.
runtime::Task<std::vector<types::MediaItem>> bin_items(state::app::AppState& state);

// The item a handle names, when it can be watched: the resolver's message,
// "{} is offline: its file is missing from disk" or "{} has no picture to
// watch" otherwise.
std::expected<types::MediaItem, std::string> bin_video(std::span<const types::MediaItem> items,
                                                       std::string_view handle);

// {"end_sec": end, "start_sec": start}.
nlohmann::json window_json(double start, double end);

// The item's clip name when set, else its file name.
std::string display_name(const types::MediaItem& item);

// One render of the item's window to a new proxy: the plan's error text,
// "timed out waiting for a render slot", "the window was not rendered: {}"
// or "the watch render stopped: {}" on failure (no file left behind).
struct ProxyRequest {
    std::optional<std::pair<double, double>> window;
    std::uint16_t size_limit = 1280;
    std::uint32_t step_ms = 100;
    bool audio = false;
    std::uint8_t quality = 23;
};
runtime::Task<std::expected<std::filesystem::path, std::string>> proxy(const WatchEnv& env, ProxyRequest request,
                                                                       types::MediaItem item);

struct ProxyFiles {
    std::filesystem::path window;
    std::optional<std::filesystem::path> reference;
};
// The window's proxy and, with a reference item, the reference's over the
// same seconds ("the reference has nothing at {:.2} s" before any render
// when it is too short; "reference: {}" when its render fails, the window
// file then deleted).
runtime::Task<std::expected<ProxyFiles, std::string>> proxies(const WatchEnv& env, ProxyRequest request,
                                                              types::MediaItem item,
                                                              std::optional<types::MediaItem> reference);

// The task parameters of one watch.
nlohmann::json watch_request(std::string_view window_url, std::string_view file_name, const WatchSpec& spec,
                             std::string_view reference_url);

// The server task of one watch request, polled until it ends or `limit`
// passes; the "watch" member of its result metadata, or one of the
// messages "the watcher was not asked: {}", "the watcher failed: {}", "the
// watcher did not answer within {} s", "the watcher answered without
// watching".
runtime::Task<Answer> asked(const WatchEnv& env, nlohmann::json request, std::chrono::seconds limit);

// Uploads the proxies (at the same time), deletes them, builds the request
// and asks.
runtime::Task<Answer> watched(const WatchEnv& env, std::optional<std::filesystem::path> reference_file,
                              std::filesystem::path window_file, std::string file_name, WatchSpec spec);

// Plans the look, renders its proxies and has them watched.
runtime::Task<Look> take_look(const WatchEnv& env, types::MediaItem item, std::optional<types::MediaItem> reference,
                              double start, double end, WatchMode mode, std::string focus, bool halves,
                              std::optional<nlohmann::json> measured);

// The watcher's answer as the model may see it: an object or string kept
// with every text cut to a bound and every number that is not finite
// dropped; any other value is refused with a message.
Answer bounded_answer(const nlohmann::json& answer);

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary: a server's error body can be of any size, and only
// its start reaches the model.
std::string cut_text(const std::string& text, std::size_t limit);
inline constexpr std::size_t kServerTextLimit = 2000;

// One whole watch of one item (`bin_items` resolve "reference").
runtime::Task<Result<std::string>> watch_item(WatchEnv env, WatchArgs args, types::MediaItem item,
                                              std::vector<types::MediaItem> bin_items);

// The dispatcher's entry for watch_media.
runtime::Task<ToolOutcome> execute(ToolCall call);

// The critique against a reference is its own module; it joins here, so a
// build without it still watches (critique mode then answers a soft
// "watch_error"). Arguments: the result object holding "file_name" and
// "source_duration_sec", the cut, the reference and the window.
using Critique = std::function<runtime::Task<std::string>(WatchEnv env, nlohmann::json base, types::MediaItem cut,
                                                          types::MediaItem reference, double start, double end)>;
void join_critique(Critique critique);

}  // namespace tavik::commands::agent_tools::watch_tool

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::watch_tool::WatchArgs>
    : tavik::json::Record<tavik::commands::agent_tools::watch_tool::WatchArgs, "WatchArgs"> {
    using T = tavik::commands::agent_tools::watch_tool::WatchArgs;
    static constexpr auto fields = std::tuple{
        field<"query">(&T::query).with_default(),
        field<"start_seconds">(&T::start_seconds).with_default(),
        field<"end_seconds">(&T::end_seconds).with_default(),
        field<"focus">(&T::focus).with_default(),
        field<"reference">(&T::reference).with_default(),
        field<"viewer">(&T::viewer).with_default(),
        field<"editor">(&T::editor).with_default(),
    };
};

// Compiled once, in watch_tool.cpp.
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::watch_tool::WatchArgs);

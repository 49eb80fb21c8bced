#pragma once
// listen_to_media: the agent hears a sound of the project instead of
// guessing from its name. One media-bin item (or an AI-studio audio result)
// is rendered over a window of at most 180 s, measured by the sound meter,
// drawn as a level strip over a spectrogram that is uploaded for the model
// to see, and described by the product server's listener. The two server
// legs run together and fail on their own; the measurement is never lost
// to either. The tool changes nothing in the project.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/listen.hpp"
#include "agent/tools/listen_hearing.hpp"
#include "agent/tools/listen_picture.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "server/tasks_api.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::listen_tool {

inline constexpr double kMaxWindowSeconds = 180.0;
inline constexpr std::array<std::string_view, 7> kAudioResultExtensions{"mp3", "wav", "m4a", "aac",
                                                                        "ogg", "flac", "opus"};

struct ListenArgs {
    std::string query;
    std::optional<double> start_seconds;
    std::optional<double> end_seconds;
    std::optional<std::string> intent;
};

using Leg = listen_hearing::Leg;

// The window measured: the start raised to 0, the end (the duration when
// absent) lowered to the duration and to start + 180 s; none when it holds
// nothing (end not above start, or either not finite).
std::optional<std::pair<double, double>> listen_window(const ListenArgs& args, double duration);

// What the picture shows, for a window of `seconds`.
std::string legend(double seconds);

// The picture leg: drawn, saved as "tavik-listen-{uuid}.png" in
// listen_hearing::listen_dir(), uploaded and removed. {"s3_key", "label":
// "{label} spectrogram", "provenance": "tavik_generated"}, or "spectrogram
// not written: {}" / "spectrogram not uploaded: {}".
runtime::Task<Leg> upload_picture(platform::AppHandle* app, listen_picture::Spectrogram picture, std::string label);

// Both legs at once; the answer waits for both.
runtime::Task<std::pair<Leg, Leg>> run_legs(runtime::Task<Leg> picture, runtime::Task<Leg> hearing);

// What the measure step hands on: the meter's listening and the hearing
// PCM (or why it could not be decoded).
struct Measured {
    listen::Listening listening;
    listen_hearing::HearingPcm pcm;
};

// Inside one permit of the analysis limiter (30 s wait), on the blocking
// pool: measure_source, then hearing_pcm over the same window. A failed
// measurement fails the step; a failed hearing PCM becomes "sound not
// decoded for the listener: {}".
runtime::Task<Result<Measured>> measure(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                        types::MediaItem item, double start, double end);

// The result object, written compactly with sorted keys: the report, then
// file_name, window, source_duration_sec, picture, frames or picture_error,
// heard and judgment or hearing_error.
std::string listen_result(const nlohmann::json& report, const std::string& file_name, double start, double end,
                          double source_duration, const Leg& picture, const Leg& hearing);

// The body.
runtime::Task<Result<std::string>> listen(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                          ListenArgs args);

// The clock the hearing's task polling waits on; tests replace it.
server::tasks::WaitClock listen_clock();
class ScopedListenClock {
public:
    explicit ScopedListenClock(server::tasks::WaitClock clock);
    ~ScopedListenClock();
    ScopedListenClock(const ScopedListenClock&) = delete;
    ScopedListenClock& operator=(const ScopedListenClock&) = delete;

private:
    std::optional<server::tasks::WaitClock> previous_;
};

}  // namespace tavik::commands::agent_tools::listen_tool

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::listen_tool::ListenArgs>
    : tavik::json::Record<tavik::commands::agent_tools::listen_tool::ListenArgs, "ListenArgs"> {
    using A = tavik::commands::agent_tools::listen_tool::ListenArgs;
    static constexpr auto fields = std::tuple{
        field<"query">(&A::query),
        field<"start_seconds">(&A::start_seconds).with_default(),
        field<"end_seconds">(&A::end_seconds).with_default(),
        field<"intent">(&A::intent).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::listen_tool::ListenArgs);

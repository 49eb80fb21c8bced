#pragma once
// One moment of an HTML graphic of the media bin kept as an ordinary still:
// the graphic rendered at a chosen time over a dark backdrop, written as a
// PNG beside the graphic's page and imported into the bin as a new item.
//
//   auto running = run_save_graphic_still(std::move(call));   // the dispatcher's runner
//   ToolOutcome outcome = co_await std::move(running);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics_still {

// The still's backdrop, #161414: what shows through the graphic's
// transparent pixels.
inline constexpr std::uint32_t kStillBackdrop = 0x161414;

struct SaveGraphicStillArgs {
    std::string media_id;
    double time_sec = 0;
};

// The time actually rendered: raised to 0, lowered to the duration (a
// negative or unknown duration counts as 0); the end itself is allowed.
double still_time(double time_sec, double duration);

// The still's file stem: "{page stem} still {t:.1}s" through the graphic
// tools' file-stem rule.
std::string still_stem(const std::filesystem::path& page, double t);

// The encoded still written beside `page` under the first free
// "<still_stem>.png" and imported into the bin (no target bin): compact JSON
// {height, media_id, path, time_sec, width}. Internal "{} has no folder" for a
// page path without one, the write's I/O error, the import's error, Internal
// "import returned no item for {}" when the import answers nothing.
runtime::Task<Result<std::string>> keep_still(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                              std::filesystem::path page, double t, std::vector<std::uint8_t> png,
                                              std::uint32_t width, std::uint32_t height);

// The whole tool: AgentToolRejected "invalid media_id: {}", "{} is not a
// graphic in the media bin", "the HTML engine could not render this
// graphic"; Internal "still worker: {}", "the graphic frame could not be
// encoded"; then keep_still's.
runtime::Task<Result<std::string>> save_graphic_still(platform::AppHandle& app,
                                                      std::shared_ptr<state::app::AppState> state,
                                                      std::string media_id, double time_sec);

// The dispatcher's runner: unreadable arguments answer the plain error
// "invalid args for save_graphic_still: {}" before anything else is touched.
runtime::Task<ToolOutcome> run_save_graphic_still(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_graphics_still

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics_still::SaveGraphicStillArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics_still::SaveGraphicStillArgs,
                          "SaveGraphicStillArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics_still::SaveGraphicStillArgs;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&A::media_id),
        field<"time_sec">(&A::time_sec).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics_still::SaveGraphicStillArgs);

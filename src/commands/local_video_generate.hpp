#pragma once
// What the page asks before and when starting a local generation: the
// generation configuration a recipe offers (with whether this machine can
// run local models at all), reference media inspection, and task creation.
// Local execution is not available on this platform, so the last two
// answer their fixed refusals once their arguments are read.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_video_generate {

inline constexpr std::string_view kInspectionUnsupported = "Local reference inspection is not supported on this device";
inline constexpr std::string_view kExecutionNotYet = "Local video execution is not supported on this device yet";

// local_video_get_generation_configuration, local_video_inspect_reference_media,
// local_video_create_task.
Result<void> register_local_video_generate_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_video_generate

#pragma once
// The argument records of the clip edit tools: placing, moving, trimming
// and cutting clips, removing them, and their speed and volume, and of the
// still-image proposal. Each is read from the call's argument text with the
// JSON layer's strict rules (exact keys, "duplicate field", "missing field",
// the array form in field order, the position of a failure), and the checks
// the tools make on the values before any edit.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::executor {

struct MoveClipArgs {
    std::string clip_id;
    std::string track_id;  // a track handle
    double start_sec = 0;
    friend bool operator==(const MoveClipArgs&, const MoveClipArgs&) = default;
};

struct TrimClipArgs {
    std::string clip_id;
    double duration_sec = 0;
    friend bool operator==(const TrimClipArgs&, const TrimClipArgs&) = default;
};

struct SplitClipArgs {
    std::string clip_id;
    double at_sec = 0;  // sequence time
    friend bool operator==(const SplitClipArgs&, const SplitClipArgs&) = default;
};

struct DeleteClipArgs {
    std::string clip_id;
    bool ripple = false;
    friend bool operator==(const DeleteClipArgs&, const DeleteClipArgs&) = default;
};

struct RemoveClipsArgs {
    std::vector<std::string> clip_ids;
    bool ripple = false;
    friend bool operator==(const RemoveClipsArgs&, const RemoveClipsArgs&) = default;
};

struct SetSpeedArgs {
    std::string clip_id;
    double speed = 0;
    bool ripple = false;
    friend bool operator==(const SetSpeedArgs&, const SetSpeedArgs&) = default;
};

struct SetVolumeArgs {
    std::string clip_id;
    double volume = 0;  // linear gain
    friend bool operator==(const SetVolumeArgs&, const SetVolumeArgs&) = default;
};

struct GenerateImageArgs {
    std::string prompt;
    std::optional<std::string> size;
    friend bool operator==(const GenerateImageArgs&, const GenerateImageArgs&) = default;
};

// The record of `tool`'s argument text, or the whole message of the error
// result: "invalid args for {tool}: {reader's message}".
template <class Args>
std::expected<Args, std::string> read_tool_args(std::string_view tool, std::string_view text) {
    auto read = json::from_text<Args>(text);
    if (!read) return std::unexpected("invalid args for " + std::string(tool) + ": " + read.error().to_string());
    return std::move(*read);
}

// Seconds on the grid of 300300 ticks per second: round(seconds × 300300),
// halves away from zero, reduced (0 is 0/1).
types::Time seconds_to_time(double seconds);

// A number as messages print it: the shortest text that reads back to the
// same value (-1, 0.25).
std::string shortest_number(double value);

// The clip id of a tool's arguments; AgentToolRejected "invalid clip_id: {}".
Result<utils::Uuid> parse_clip_id(std::string_view text);

// The latest whole second seconds_to_time holds without saturating.
double max_timeline_sec();

// The value checks of the tools, made before anything is looked up or
// changed (AgentToolRejected): "start_sec must be >= 0, got {}",
// "start_sec must be at most {max_timeline_sec}, got {}",
// "duration_sec must be positive, got {}", "at_sec must be >= 0, got {}",
// "speed must be positive, got {}", "volume must be >= 0, got {}".
Result<void> check_start_sec(double start_sec);
Result<void> check_duration_sec(double duration_sec);
Result<void> check_at_sec(double at_sec);
Result<void> check_speed(double speed);
Result<void> check_volume(double volume);

// The image sizes a proposal may name, exactly (case-sensitive).
inline constexpr std::string_view kImageSizes[] = {"auto",      "1024x1024", "1536x1024", "1024x1536",
                                                   "2048x2048", "2048x1152", "3840x2160", "2160x3840"};

// "generate_image: prompt is empty" for a prompt of white space only;
// "generate_image: size must be one of auto, 1024x1024, …" for a size
// outside the list. Plain messages (the tool answers them as error results).
std::optional<std::string> generate_image_refusal(const GenerateImageArgs& args);

}  // namespace tavik::commands::agent_tools::executor

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::MoveClipArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::MoveClipArgs, "MoveClipArgs"> {
    using A = tavik::commands::agent_tools::executor::MoveClipArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"track_id">(&A::track_id),
        field<"start_sec">(&A::start_sec),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::TrimClipArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::TrimClipArgs, "TrimClipArgs"> {
    using A = tavik::commands::agent_tools::executor::TrimClipArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"duration_sec">(&A::duration_sec),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::SplitClipArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::SplitClipArgs, "SplitClipArgs"> {
    using A = tavik::commands::agent_tools::executor::SplitClipArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"at_sec">(&A::at_sec),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::DeleteClipArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::DeleteClipArgs, "DeleteClipArgs"> {
    using A = tavik::commands::agent_tools::executor::DeleteClipArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"ripple">(&A::ripple).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::RemoveClipsArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::RemoveClipsArgs, "RemoveClipsArgs"> {
    using A = tavik::commands::agent_tools::executor::RemoveClipsArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_ids">(&A::clip_ids),
        field<"ripple">(&A::ripple).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::SetSpeedArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::SetSpeedArgs, "SetSpeedArgs"> {
    using A = tavik::commands::agent_tools::executor::SetSpeedArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"speed">(&A::speed),
        field<"ripple">(&A::ripple).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::SetVolumeArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::SetVolumeArgs, "SetVolumeArgs"> {
    using A = tavik::commands::agent_tools::executor::SetVolumeArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"volume">(&A::volume),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor::GenerateImageArgs>
    : tavik::json::Record<tavik::commands::agent_tools::executor::GenerateImageArgs, "GenerateImageArgs"> {
    using A = tavik::commands::agent_tools::executor::GenerateImageArgs;
    static constexpr auto fields = std::tuple{
        field<"prompt">(&A::prompt),
        field<"size">(&A::size).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::MoveClipArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::TrimClipArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::SplitClipArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::DeleteClipArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::RemoveClipsArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::SetSpeedArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::SetVolumeArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::GenerateImageArgs);

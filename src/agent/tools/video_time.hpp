#pragma once
// Times in agent tool calls and results as the screens show them. The agent
// writes `{field}_tc` timecode texts; the tools read seconds members. Each
// call remembers the frame rates its arguments were read at (`CALLS`, by
// tool call id) so that the seconds members of its result come back as
// timecodes at the same rates. A timecode that does not read never stops a
// call here: it travels in the seconds member, the tool's own argument
// reader fails, and `unread_timecode` says which argument was at fault.
//
// Lives below the command modules (only JSON and timecode text are used), so
// that every driver that hands a result back to a model can pass it through.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::video_time {

// Which frame rate reads a timecode's frames.
enum class Clock { Sequence, Media, Scene };

// One row of the time argument table: the agent writes `{field}_tc`, the
// tool receives `{field}{suffix}` (a suffix "=name" names the whole member;
// an empty one keeps the field's own name). `media_argument` names the
// argument whose media sets a media clock.
struct TimeArgument {
    std::string_view tool;
    std::string_view field;
    std::string_view suffix;
    Clock clock;
    std::string_view media_argument;
};

// The 60 rows, in table order.
std::span<const TimeArgument> time_arguments();

// The rates of one tool call.
struct Clocks {
    double default_rate = 30;  // the active sequence's, 30 when not positive
    std::optional<double> scene_rate;
    std::map<std::string, double> rate_by_media;            // media key -> fps
    std::map<std::string, std::string> media_by_argument;   // argument name -> media key
    bool media_durations = false;

    // The rate of the media `argument` resolved to (the default rate when
    // that rate is not positive); none without a recorded media or rate.
    std::optional<double> named_fps(std::string_view argument) const;
};

bool takes_times(std::string_view tool);
// The sorted, distinct names of the tool's arguments that designate media.
std::vector<std::string> media_keys(std::string_view tool);

struct SecondsField {
    std::string member;  // what the tool reads
    Clock clock;
    std::string_view media_argument;
};
std::optional<SecondsField> seconds_field(std::string_view tool, std::string_view field);

// Seconds, or the text explaining why `value` is not a timecode at `rate`.
std::variant<double, std::string> seconds_value(const nlohmann::json& value, double rate);

// The argument side: `{field}_tc` members to seconds members, in place.
void arguments_from_timecodes(std::string_view tool, nlohmann::json& arguments, const Clocks& clocks);

// `CALLS`: the argument side stores a call's clocks, the result side takes
// them out (each entry serves one result). Recording a call while this many
// wait empties the table first.
inline constexpr std::size_t kMaxPendingCalls = 256;
void remember_call(std::string tool_call_id, std::string tool, Clocks clocks);
std::optional<std::pair<std::string, Clocks>> take_call(std::string_view tool_call_id);

// The result side: the result text with timecodes next to its seconds, or
// unchanged when the call was not remembered or the text is not JSON.
std::string tool_result_with_timecodes(std::string_view tool_call_id, std::string result);

// Seconds members (`*_seconds`, `*_secs`, `*_sec`) to `*_tc` members.
void add_timecodes(nlohmann::json& value, const Clocks& clocks, double rate);

// The callback gets the object that holds a scene time and the member key.
using SceneTimeVisit = std::function<void(nlohmann::json& holder, const std::string& key)>;
// The 17 places a scene document holds times, under `prefix` ("" or "scene.").
void each_scene_time(nlohmann::json& document, std::string_view prefix, const SceneTimeVisit& visit);
// One path: segments ending in "[]" are lists whose elements are visited.
void each_at_path(nlohmann::json& value, std::span<const std::string> segments, const SceneTimeVisit& visit);

// For a tool whose converted arguments did not read: "{path}: {why}" for the
// first timecode argument that did not convert, or none.
std::optional<std::string> unread_timecode(std::string_view tool, std::string_view arguments);

// Every "tool:field" the application converts, sorted (the hosted agent's
// request carries it).
const std::vector<std::string>& field_keys();

}  // namespace tavik::commands::agent_tools::video_time

#include "agent/tools/video_time.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "types/time.hpp"
#include "types/timecode.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::video_time {

namespace {

constexpr Clock kSeq = Clock::Sequence;
constexpr Clock kMedia = Clock::Media;
constexpr Clock kScene = Clock::Scene;

constexpr std::array<TimeArgument, 60> kTimeArguments = {{
    {"get_project_model", "focus", "_sec", kSeq, ""},
    {"trim_clip", "duration", "_sec", kSeq, ""},
    {"move_clip", "start", "_sec", kSeq, ""},
    {"add_clip_from_media", "start", "_sec", kSeq, ""},
    {"add_clip_from_media", "source_in", "_sec", kMedia, "media_id"},
    {"add_clip_from_media", "source_out", "_sec", kMedia, "media_id"},
    {"insert_clip_from_media", "start", "_sec", kSeq, ""},
    {"insert_clip_from_media", "source_in", "_sec", kMedia, "media_id"},
    {"insert_clip_from_media", "source_out", "_sec", kMedia, "media_id"},
    {"split_clip", "at", "_sec", kSeq, ""},
    {"measure_loudness", "start", "_sec", kSeq, ""},
    {"measure_loudness", "end", "_sec", kSeq, ""},
    {"apply_transition", "duration", "_sec", kSeq, ""},
    {"add_caption", "start", "_sec", kSeq, ""},
    {"add_caption", "end", "_sec", kSeq, ""},
    {"set_audio_fade", "fade_in", "_sec", kSeq, ""},
    {"set_audio_fade", "fade_out", "_sec", kSeq, ""},
    {"set_clip_keyframes", "at", "_sec", kSeq, ""},
    {"switch_workspace", "time", "_sec", kSeq, ""},
    {"close_gaps", "from", "_sec", kSeq, ""},
    {"close_gaps", "to", "_sec", kSeq, ""},
    {"set_caption_timing", "start", "_sec", kSeq, ""},
    {"set_caption_timing", "end", "_sec", kSeq, ""},
    {"set_caption_timing", "delta", "_sec", kSeq, ""},
    {"seek_playhead", "time", "_sec", kSeq, ""},
    {"trim_clip_range", "head_delta", "_sec", kSeq, ""},
    {"trim_clip_range", "tail_delta", "_sec", kSeq, ""},
    {"show_candidates", "timeline", "_sec", kSeq, ""},
    {"show_candidates", "source_in", "_sec", kMedia, "media_id"},
    {"open_in_source_monitor", "source", "_sec", kMedia, "media_id"},
    {"watch_media", "start", "_seconds", kMedia, "query"},
    {"watch_media", "end", "_seconds", kMedia, "query"},
    {"watch_timeline", "start", "_seconds", kSeq, ""},
    {"watch_timeline", "end", "_seconds", kSeq, ""},
    {"add_canvas_result_to_timeline", "start", "_sec", kSeq, ""},
    {"add_timeline_clip_to_canvas", "start", "_secs", kSeq, ""},
    {"add_timeline_clip_to_canvas", "end", "_secs", kSeq, ""},
    {"stage_vfx_preview", "timeline_in", "_sec", kSeq, ""},
    {"stage_vfx_preview", "source_in", "_sec", kMedia, "media_id"},
    {"stage_vfx_preview", "source_out", "_sec", kMedia, "media_id"},
    {"export_sequence", "start", "_secs", kSeq, ""},
    {"export_sequence", "end", "_secs", kSeq, ""},
    {"export_sequence", "in_point", "_secs", kSeq, ""},
    {"export_sequence", "out_point", "_secs", kSeq, ""},
    {"create_graphic", "start", "_sec", kSeq, ""},
    {"patch_graphic", "start", "_secs", kSeq, ""},
    {"patch_graphic", "duration", "_secs", kSeq, ""},
    {"track_graphic_point", "at", "_sec", kSeq, ""},
    {"preview_graphic", "reference_start", "_sec", kMedia, "reference"},
    {"scene_set_camera", "start", "_sec", kScene, ""},
    {"scene_set_camera", "end", "_sec", kScene, ""},
    {"scene_snapshot", "times", "", kScene, ""},
    {"scene_extract", "time", "_sec", kScene, ""},
    {"scene_extract", "start", "_sec", kScene, ""},
    {"scene_extract", "end", "_sec", kScene, ""},
    {"scene_place_shots", "start", "_sec", kSeq, ""},
    {"look_at_media", "time", "=seconds", kMedia, "query"},
    {"look_at_media", "times", "", kMedia, "query"},
    {"look_at_sequence", "times", "", kSeq, ""},
    {"preview_graphic", "times", "", kMedia, "media_id"},
}};

constexpr std::array<std::string_view, 12> kOtherTimeTools = {
    "propose_changes", "scene_get", "scene_stage", "scene_extract", "scene_snapshot", "scene_set_camera",
    "search_footage", "analyze_color_continuity", "analyze_cut_rhythm", "get_timeline_clips", "get_media",
    "import_media"};
constexpr std::string_view kMetadataTool = "analyze_media_metadata";

constexpr std::array<std::string_view, 17> kSceneTimePaths = {
    "set[].marks[].t",      "set[].held[].t",      "set[].physics.start", "set[].visible.start",
    "set[].visible.end",    "set[].wheelie.start", "set[].wheelie.end",   "actors[].marks[].t",
    "actors[].mount.on",    "actors[].mount.off",  "actors[].mount.onFor", "actors[].mount.offFor",
    "effects[].start",      "effects[].end",       "cameras[].in",        "cameras[].out",
    "cameras[].marks[].t"};

constexpr std::array<std::string_view, 5> kSceneTools = {"scene_get", "scene_stage", "scene_extract",
                                                         "scene_snapshot", "scene_set_camera"};

const TimeArgument* row_of(std::string_view tool, std::string_view field) {
    for (const TimeArgument& row : kTimeArguments) {
        if (row.tool == tool && row.field == field) return &row;
    }
    return nullptr;
}

bool has_row_for_tool(std::string_view tool) {
    return std::any_of(kTimeArguments.begin(), kTimeArguments.end(),
                       [&](const TimeArgument& row) { return row.tool == tool; });
}

std::string member_of(const TimeArgument& row) {
    if (row.suffix.starts_with('=')) return std::string(row.suffix.substr(1));
    return std::string(row.field) + std::string(row.suffix);
}

double call_whole_rate(double rate) {
    if (!std::isfinite(rate)) return 1;
    return std::max(1.0, std::round(rate));
}

double known_rate(const Clocks& clocks, const std::string& key) {
    auto found = clocks.rate_by_media.find(key);
    if (found != clocks.rate_by_media.end() && found->second > 0) return found->second;
    return clocks.default_rate;
}

double row_rate(const TimeArgument& row, const nlohmann::json& object, const Clocks& clocks) {
    switch (row.clock) {
        case Clock::Sequence:
            return clocks.default_rate;
        case Clock::Scene:
            return clocks.scene_rate.value_or(clocks.default_rate);
        case Clock::Media: {
            // The media named in the same object; when that text is a handle
            // the clocks do not know, the media the executor resolved for
            // the argument.
            const std::string argument(row.media_argument);
            if (auto named = object.find(argument); named != object.end() && named->is_string()) {
                if (clocks.rate_by_media.contains(named->get_ref<const std::string&>())) {
                    return known_rate(clocks, named->get<std::string>());
                }
            }
            if (auto key = clocks.media_by_argument.find(argument); key != clocks.media_by_argument.end()) {
                return known_rate(clocks, key->second);
            }
            return clocks.default_rate;
        }
    }
    return clocks.default_rate;
}

bool holds_text(const nlohmann::json& value) {
    if (value.is_string()) return true;
    if (value.is_array()) return std::any_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
    return false;
}

nlohmann::json seconds_or_reason(const std::variant<double, std::string>& result) {
    if (const double* seconds = std::get_if<double>(&result)) return *seconds;
    return std::get<std::string>(result);
}

void arguments_in_value(std::string_view tool, nlohmann::json& value, const Clocks& clocks) {
    if (value.is_array()) {
        for (auto& element : value) arguments_in_value(tool, element, clocks);
        return;
    }
    if (!value.is_object()) return;
    std::vector<std::string> keys;
    for (auto member = value.begin(); member != value.end(); ++member) keys.push_back(member.key());
    for (const std::string& key : keys) {
        if (!key.ends_with("_tc")) continue;
        const TimeArgument* row = row_of(tool, std::string_view(key).substr(0, key.size() - 3));
        if (row == nullptr) continue;
        const double rate = row_rate(*row, value, clocks);
        const nlohmann::json& written = value.at(key);
        nlohmann::json seconds;
        if (written.is_array()) {
            seconds = nlohmann::json::array();
            for (const auto& element : written) seconds.push_back(seconds_or_reason(seconds_value(element, rate)));
        } else {
            seconds = seconds_or_reason(seconds_value(written, rate));
        }
        const bool failed = holds_text(seconds);
        value[member_of(*row)] = std::move(seconds);
        if (!failed) value.erase(key);
    }
    for (auto member = value.begin(); member != value.end(); ++member) arguments_in_value(tool, *member, clocks);
}

std::string timecode_text(double seconds, double rate) {
    std::string text = seconds < 0 ? "-" : "";
    return text + types::timecode::format(std::abs(seconds), rate);
}

bool skipped_stem(std::string_view stem) {
    for (std::string_view word : {"timeout", "wait", "waited", "elapsed"}) {
        if (stem.find(word) != std::string_view::npos) return true;
    }
    return false;
}

std::optional<std::string> object_media_key(const nlohmann::json& object, const Clocks& clocks) {
    for (const char* key : {"media_id", "media_ref", "media_item_id"}) {
        if (auto found = object.find(key); found != object.end() && found->is_string()) return found->get<std::string>();
    }
    if (auto key = clocks.media_by_argument.find("media_id"); key != clocks.media_by_argument.end()) return key->second;
    return std::nullopt;
}

std::optional<double> media_rate(const nlohmann::json& object, const Clocks& clocks, bool fps_counts) {
    if (auto key = object_media_key(object, clocks)) {
        if (auto found = clocks.rate_by_media.find(*key); found != clocks.rate_by_media.end()) {
            return found->second > 0 ? found->second : clocks.default_rate;
        }
    }
    if (fps_counts) {
        if (auto fps = object.find("fps"); fps != object.end() && fps->is_number()) {
            const double value = fps->get<double>();
            if (std::isfinite(value) && value != 0) return value > 0 ? value : clocks.default_rate;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> seconds_stem(std::string_view key) {
    for (std::string_view suffix : {"_seconds", "_secs", "_sec"}) {
        if (key.ends_with(suffix)) return key.substr(0, key.size() - suffix.size());
    }
    return std::nullopt;
}

void label_scene_times(nlohmann::json& document, std::string_view prefix, double rate) {
    each_scene_time(document, prefix, [rate](nlohmann::json& holder, const std::string& key) {
        auto found = holder.find(key);
        if (found == holder.end() || !found->is_number()) return;
        const std::string label = key + "_tc";
        if (holder.contains(label)) return;
        const double seconds = found->get<double>();
        holder[label] = timecode_text(seconds, rate);
    });
}

bool is_scene_tool(std::string_view tool) {
    return std::find(kSceneTools.begin(), kSceneTools.end(), tool) != kSceneTools.end();
}

// One step of the walk's path: a member's key, or an array index when the
// key is null. The path is written out only for a report, so a long key over
// a long array costs nothing per element.
struct UnreadStep {
    const std::string* key;
    std::size_t index;
};

std::string unread_path(const std::vector<UnreadStep>& steps) {
    std::string path;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].key == nullptr) {
            path += "[" + std::to_string(steps[i].index) + "]";
        } else {
            if (i > 0) path += '.';
            path += *steps[i].key;
        }
    }
    return path;
}

std::optional<std::string> unread_in(const nlohmann::json& value, std::string_view tool,
                                     std::vector<UnreadStep>& steps) {
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            steps.push_back({nullptr, i});
            auto found = unread_in(value[i], tool, steps);
            steps.pop_back();
            if (found) return found;
        }
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        steps.push_back({&key, 0});
        if (key.ends_with("_tc")) {
            if (const TimeArgument* row = row_of(tool, std::string_view(key).substr(0, key.size() - 3))) {
                auto seconds = value.find(member_of(*row));
                if (seconds != value.end()) {
                    const nlohmann::json* text = nullptr;
                    if (seconds->is_string()) text = &*seconds;
                    if (seconds->is_array()) {
                        for (const auto& element : *seconds) {
                            if (element.is_string()) {
                                text = &element;
                                break;
                            }
                        }
                    }
                    if (text != nullptr) return unread_path(steps) + ": " + text->get<std::string>();
                }
            }
        }
        auto found = unread_in(*member, tool, steps);
        steps.pop_back();
        if (found) return found;
    }
    return std::nullopt;
}

// Whether the text can name a `<base>_tc` member at all: as written, or with
// an escape the reader would turn into those letters.
bool may_name_timecode(std::string_view arguments) {
    return arguments.find("_tc\"") != std::string_view::npos || arguments.find("\\u") != std::string_view::npos;
}

struct CallTable {
    std::mutex lock;
    std::map<std::string, std::pair<std::string, Clocks>, std::less<>> calls;
};

CallTable& call_table() {
    static CallTable* const table = new CallTable();
    return *table;
}

}  // namespace

std::span<const TimeArgument> time_arguments() { return kTimeArguments; }

std::optional<double> Clocks::named_fps(std::string_view argument) const {
    auto key = media_by_argument.find(std::string(argument));
    if (key == media_by_argument.end()) return std::nullopt;
    auto rate = rate_by_media.find(key->second);
    if (rate == rate_by_media.end()) return std::nullopt;
    return rate->second > 0 ? rate->second : default_rate;
}

bool takes_times(std::string_view tool) {
    if (tool == kMetadataTool || has_row_for_tool(tool)) return true;
    return std::find(kOtherTimeTools.begin(), kOtherTimeTools.end(), tool) != kOtherTimeTools.end();
}

std::vector<std::string> media_keys(std::string_view tool) {
    std::set<std::string> names;
    for (const TimeArgument& row : kTimeArguments) {
        if (row.tool == tool && row.clock == Clock::Media) names.emplace(row.media_argument);
    }
    if (tool == "look_at_media" || tool == "watch_media") names.emplace("query");
    return {names.begin(), names.end()};
}

std::optional<SecondsField> seconds_field(std::string_view tool, std::string_view field) {
    const TimeArgument* row = row_of(tool, field);
    if (row == nullptr) return std::nullopt;
    return SecondsField{member_of(*row), row->clock, row->media_argument};
}

std::variant<double, std::string> seconds_value(const nlohmann::json& value, double rate) {
    if (!value.is_string()) return value.dump() + " is not a timecode; write HH:MM:SS:FF";
    const std::string& written = value.get_ref<const std::string&>();
    std::string_view rest = utils::trim_unicode_space(written);
    const bool negative = rest.starts_with('-');
    if (negative) rest.remove_prefix(1);
    if (rate > 0) {
        if (auto seconds = types::timecode::parse(rest, rate)) {
            const double n = call_whole_rate(rate);
            const double whole_frames = std::round(n * *seconds);
            const double frames = std::ceil(rate * whole_frames / n - 0.000000001);
            if (std::abs(frames) < 4.0e18) {
                const types::Time time = types::Time::from_frames(static_cast<std::int64_t>(frames), rate);
                const double out = time.to_seconds();
                return negative ? -out : out;
            }
        }
    }
    return types::timecode::rejection(written, rate);
}

void arguments_from_timecodes(std::string_view tool, nlohmann::json& arguments, const Clocks& clocks) {
    if (tool == "propose_changes") {
        if (!arguments.is_object()) return;
        auto changes = arguments.find("changes");
        if (changes == arguments.end() || !changes->is_array()) return;
        for (auto& change : *changes) {
            if (!change.is_object()) continue;
            auto op = change.find("op");
            auto args = change.find("args");
            if (op == change.end() || !op->is_string() || args == change.end()) continue;
            const std::string op_name = op->get<std::string>();
            arguments_in_value(op_name, *args, clocks);
        }
        return;
    }
    arguments_in_value(tool, arguments, clocks);
}

void remember_call(std::string tool_call_id, std::string tool, Clocks clocks) {
    CallTable& table = call_table();
    std::lock_guard guard(table.lock);
    // A result that never comes would keep its entry for good; past the cap
    // the waiting calls are forgotten together, and their results come
    // back without timecodes.
    if (table.calls.size() >= kMaxPendingCalls) table.calls.clear();
    table.calls.insert_or_assign(std::move(tool_call_id), std::pair{std::move(tool), std::move(clocks)});
}

std::optional<std::pair<std::string, Clocks>> take_call(std::string_view tool_call_id) {
    CallTable& table = call_table();
    std::lock_guard guard(table.lock);
    auto found = table.calls.find(tool_call_id);
    if (found == table.calls.end()) return std::nullopt;
    auto entry = std::move(found->second);
    table.calls.erase(found);
    return entry;
}

std::string tool_result_with_timecodes(std::string_view tool_call_id, std::string result) {
    auto entry = take_call(tool_call_id);
    if (!entry) return result;
    const auto& [tool, clocks] = *entry;
    nlohmann::json value = nlohmann::json::parse(result, nullptr, false);
    if (value.is_discarded() || !(value.is_object() || value.is_array())) return result;
    if (is_scene_tool(tool)) {
        if (clocks.scene_rate) {
            label_scene_times(value, "", *clocks.scene_rate);
            label_scene_times(value, "scene.", *clocks.scene_rate);
        }
        if (value.is_object()) {
            if (auto scenes = value.find("scenes"); scenes != value.end() && scenes->is_array()) {
                for (auto& scene : *scenes) {
                    if (!scene.is_object()) continue;
                    auto fps = scene.find("fps");
                    if (fps == scene.end() || !fps->is_number()) continue;
                    const double rate = fps->get<double>();
                    if (rate > 0) label_scene_times(scene, "", rate);
                }
            }
        }
        if (clocks.scene_rate) add_timecodes(value, clocks, *clocks.scene_rate);
        return value.dump();
    }
    double rate = clocks.default_rate;
    if (tool == "watch_media" || tool == "look_at_media") {
        auto named = clocks.named_fps("query");
        if (!named) return result;
        rate = *named;
    }
    add_timecodes(value, clocks, rate);
    return value.dump();
}

void add_timecodes(nlohmann::json& value, const Clocks& clocks, double rate) {
    if (value.is_array()) {
        for (auto& element : value) add_timecodes(element, clocks, rate);
        return;
    }
    if (!value.is_object()) return;
    std::vector<std::string> keys;
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (member->is_number()) keys.push_back(member.key());
    }
    for (const std::string& key : keys) {
        auto stem = seconds_stem(key);
        if (!stem || skipped_stem(*stem)) continue;
        std::optional<double> member_rate;
        if (*stem == "duration" && clocks.media_durations && value.contains("media_id")) {
            member_rate = media_rate(value, clocks, true);
        } else if (stem->starts_with("source")) {
            member_rate = media_rate(value, clocks, false);
        } else if (stem->starts_with("reference")) {
            member_rate = clocks.named_fps("reference");
        } else {
            member_rate = rate;
        }
        if (!member_rate) continue;
        const double seconds = value.at(key).get<double>();
        // The seconds stay for tools and scripts that read them; the
        // timecode beside them is what the agent reads and writes back.
        value[std::string(*stem) + "_tc"] = timecode_text(seconds, *member_rate);
    }
    for (auto member = value.begin(); member != value.end(); ++member) add_timecodes(*member, clocks, rate);
}

void each_at_path(nlohmann::json& value, std::span<const std::string> segments, const SceneTimeVisit& visit) {
    if (segments.empty() || !value.is_object()) return;
    const std::string& segment = segments.front();
    if (segments.size() == 1) {
        visit(value, segment);
        return;
    }
    if (segment.ends_with("[]")) {
        auto list = value.find(segment.substr(0, segment.size() - 2));
        if (list == value.end() || !list->is_array()) return;
        for (auto& element : *list) each_at_path(element, segments.subspan(1), visit);
        return;
    }
    auto next = value.find(segment);
    if (next == value.end() || !next->is_object()) return;
    each_at_path(*next, segments.subspan(1), visit);
}

void each_scene_time(nlohmann::json& document, std::string_view prefix, const SceneTimeVisit& visit) {
    for (std::string_view path : kSceneTimePaths) {
        const std::string full = std::string(prefix) + std::string(path);
        std::vector<std::string> segments;
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = full.find('.', start);
            segments.push_back(full.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        each_at_path(document, segments, visit);
    }
}

std::optional<std::string> unread_timecode(std::string_view tool, std::string_view arguments) {
    if (!has_row_for_tool(tool) || !may_name_timecode(arguments)) return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(arguments.begin(), arguments.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    std::vector<UnreadStep> steps;
    return unread_in(value, tool, steps);
}

const std::vector<std::string>& field_keys() {
    static const std::vector<std::string> keys = [] {
        std::set<std::string> all;
        auto add = [&](std::string_view tool, std::string_view field) {
            all.insert(std::string(tool) + ":" + std::string(field));
        };
        for (const TimeArgument& row : kTimeArguments) add(row.tool, row.field);
        add("read_board_card", "time");
        add("update_node", "range_in");
        add("update_node", "range_out");
        add("update_node", "key_cut_time");
        add("add_canvas_result_to_timeline", "source_in");
        add("add_canvas_result_to_timeline", "source_out");
        add("get_media", "duration");
        add("import_media", "duration");
        add("get_timeline_clips", "start");
        add("get_timeline_clips", "end");
        add("get_timeline_clips", "duration");
        add("get_canvas_state", "range_in");
        add("get_canvas_state", "range_out");
        add("get_canvas_state", "key_cut_time");
        for (std::string_view path : kSceneTimePaths) {
            add("scene_stage", path);
            add("scene_set_camera", path);
        }
        all.insert("tavik:source");
        return std::vector<std::string>(all.begin(), all.end());
    }();
    return keys;
}

}  // namespace tavik::commands::agent_tools::video_time

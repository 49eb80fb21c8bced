#include "agent/tools/video_time_call.hpp"

#include "agent/tools/dispatch.hpp"
#include "agent/tools/focus.hpp"
#include "agent/tools/tools.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools::video_time {

namespace {

constexpr int kDeepestTimedArguments = 64;

void add_media_argument(const types::ProjectState& project, const nlohmann::json& object, const std::string& name,
                        Clocks& clocks, bool record_argument) {
    auto value = object.find(name);
    if (value == object.end() || !value->is_string()) return;
    const std::string& handle = value->get_ref<const std::string&>();
    auto item = tools::resolve_media_handle(project.media_items, handle);
    if (!item) return;
    const std::string key = item->id.to_string();
    clocks.rate_by_media[key] = item->media_info.fps;
    clocks.rate_by_media.emplace(handle, item->media_info.fps);
    if (record_argument) clocks.media_by_argument[name] = key;
}

// Tool arguments are a few levels deep; text nested deeper (or longer than
// any tool takes) goes to the tool unread, whose own reader refuses it,
// rather than through a recursive walk here.
bool timecode_walk_fits(std::string_view text) {
    if (text.size() > kMaxArgumentBytes) return false;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') {
            if (++depth > kDeepestTimedArguments) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

}  // namespace

void scene_document_from_timecodes(nlohmann::json& arguments, const Clocks& clocks) {
    const double rate = clocks.scene_rate.value_or(clocks.default_rate);
    const SceneTimeVisit from_timecode = [rate](nlohmann::json& holder, const std::string& key) {
        auto written = holder.find(key + "_tc");
        if (written == holder.end()) return;
        const auto seconds = seconds_value(*written, rate);
        holder.erase(written);
        if (const double* value = std::get_if<double>(&seconds)) {
            holder[key] = *value;
        } else {
            holder[key] = std::get<std::string>(seconds);
        }
    };
    each_scene_time(arguments, "", from_timecode);
    each_scene_time(arguments, "scene.", from_timecode);
}

Clocks clocks_of_call(const types::ProjectState& project, std::string_view tool, const nlohmann::json& arguments) {
    Clocks clocks;
    if (auto sequence = focus::active_sequence(project); sequence && (*sequence)->fps > 0) {
        clocks.default_rate = (*sequence)->fps;
    }
    clocks.media_durations = tool == "get_media" || tool == "import_media";
    if (!arguments.is_object()) return clocks;
    for (const std::string& name : media_keys(tool)) add_media_argument(project, arguments, name, clocks, true);
    if (tool == "propose_changes") {
        auto changes = arguments.find("changes");
        if (changes == arguments.end() || !changes->is_array()) return clocks;
        for (const auto& change : *changes) {
            if (!change.is_object()) continue;
            auto op = change.find("op");
            auto args = change.find("args");
            if (op == change.end() || !op->is_string() || args == change.end() || !args->is_object()) continue;
            for (const std::string& name : media_keys(op->get_ref<const std::string&>())) {
                add_media_argument(project, *args, name, clocks, false);
            }
        }
    }
    return clocks;
}

std::string arguments_from_call(const types::ProjectState& project, std::string tool_call_id, std::string_view tool,
                                std::string arguments) {
    if (!timecode_walk_fits(arguments)) return arguments;
    nlohmann::json value = nlohmann::json::parse(arguments, nullptr, false);
    if (value.is_discarded()) return arguments;
    Clocks clocks = clocks_of_call(project, tool, value);
    const nlohmann::json written = value;
    arguments_from_timecodes(tool, value, clocks);
    if (tool == "scene_stage" || tool == "scene_set_camera") scene_document_from_timecodes(value, clocks);
    remember_call(std::move(tool_call_id), std::string(tool), std::move(clocks));
    // Text without timecodes reaches the tool as it was sent, so that its
    // reader still sees repeated keys and the exact numbers.
    if (value == written) return arguments;
    return value.dump();
}

runtime::Task<std::string> tool_call_from_timecodes(std::shared_ptr<state::app::AppState> state,
                                                    std::string tool_call_id, std::string tool,
                                                    std::string arguments) {
    if (!takes_times(tool) || !state) co_return arguments;
    auto project = co_await state->project.project.read();
    std::string converted = arguments_from_call(*project, std::move(tool_call_id), tool, std::move(arguments));
    co_return converted;
}

}  // namespace tavik::commands::agent_tools::video_time

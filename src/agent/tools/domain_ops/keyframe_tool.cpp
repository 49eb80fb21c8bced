#include "agent/tools/domain_ops/keyframe_tool.hpp"

#include <cstddef>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/domain_ops/keyframe.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::domain_ops::keyframe {

namespace {

constexpr std::string_view kKeyframeTool = "set_clip_keyframes";
constexpr double kKeyTimeSlack = 1e-6;

std::string_view property_word(KeyframeProperty property) {
    switch (property) {
        case KeyframeProperty::PositionX:
            return "position_x";
        case KeyframeProperty::PositionY:
            return "position_y";
        case KeyframeProperty::Scale:
            return "scale";
        case KeyframeProperty::Rotation:
            return "rotation";
        case KeyframeProperty::Opacity:
            return "opacity";
    }
    return "property";
}

runtime::Task<Result<std::string>> set_keyframes(ToolCall call, SetClipKeyframesArgs args) {
    const auto clip_id = executor::parse_clip_id(args.clip_id);
    if (!clip_id) co_return std::unexpected(clip_id.error());
    if (auto valid = validate_keyframes(args.keyframes, args.property); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto easings = std::make_shared<std::vector<types::EasingType>>(key_easings(args.keyframes, args.interpolation));
    if (auto finite = validate_easings(*easings); !finite) co_return std::unexpected(std::move(finite.error()));
    auto keys = std::make_shared<std::vector<KeyframeSpec>>(std::move(args.keyframes));
    auto sharing = std::make_shared<std::size_t>(0);
    const KeyframeProperty property = args.property;
    const utils::Uuid id = *clip_id;
    executor::BuildStep build = [keys, easings, sharing, property, id](const types::Sequence& sequence)
        -> Result<edit::EditCommand> {
        auto length = clip_duration_secs(sequence, id);
        if (!length) return std::unexpected(std::move(length.error()));
        for (const KeyframeSpec& key : *keys) {
            if (key.at_sec < -kKeyTimeSlack || key.at_sec > *length + kKeyTimeSlack) {
                return std::unexpected(TavikError{error_kind::AgentToolRejected{
                    fmt::format("keyframe at {}s is outside the clip \u2014 times are clip-local seconds in 0..{}",
                                json::display_float(key.at_sec), json::display_float(*length))}});
            }
        }
        *sharing = parts_on_schedule(sequence, id, property, *keys);
        return build_command(sequence, id, property, *keys, *easings);
    };
    auto applying = executor::apply_command_detailed(std::move(build), *call.app, call.state, call.staged_apply);
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    nlohmann::json answer = nlohmann::json::object();
    answer["clip_count"] = applied->clip_count;
    answer["keyframes"] = keys->size();
    answer["note"] = "the property's previous static value (or earlier curve) was replaced by this animation";
    answer["ok"] = true;
    answer["property"] = property_word(property);
    answer["replaced_previous_value"] = true;
    if (*sharing >= 3) {
        answer["shared_schedule"] = fmt::format(
            "{} clips now key {} on the same times, so they move as one piece. For parts that move on their own, "
            "offset each part's keys a few frames and vary the values, or place the parts in one graphic with "
            "per-part delays",
            *sharing, property_word(property));
    }
    auto text = json::to_canonical_json(answer);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    co_return std::move(*text);
}

}  // namespace

runtime::Task<ToolOutcome> run(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("set_clip_keyframes needs an open project window"), true};
    }
    auto args = json::from_text<SetClipKeyframesArgs>(call.args);
    if (!args) {
        co_return ToolOutcome{
            tool_result::error_json(fmt::format("invalid args for {}: {}", kKeyframeTool, args.error().to_string())),
            true};
    }
    auto running = set_keyframes(std::move(call), std::move(*args));
    Result<std::string> result = co_await std::move(running);
    co_return outcome_of(std::move(result));
}

}  // namespace tavik::commands::agent_tools::domain_ops::keyframe

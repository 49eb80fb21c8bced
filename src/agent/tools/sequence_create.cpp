#include "agent/tools/sequence_create.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/sequence_receipts.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "commands/sequence/sequence_commands.hpp"
#include "state/app/app_state.hpp"
#include "state/lifecycle_hold.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::sequence_create::CreateArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::sequence_create::DuplicateArgs);

namespace tavik::commands::agent_tools::sequence_create {

namespace {

TavikError sequence_tool_rejected(std::string text) { return error_kind::AgentToolRejected{std::move(text)}; }

ToolOutcome sequence_tool_failed(std::string message) { return {tool_result::error_json(message), true}; }

runtime::Task<types::ProjectSettings> project_defaults(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return project->project_settings;
}

struct DuplicateSource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

runtime::Task<std::optional<DuplicateSource>> duplicate_source(state::app::AppState& state, utils::Uuid id) {
    auto project = co_await state.project.project.read();
    for (const types::Sequence& sequence : project->sequences) {
        if (sequence.id == id) co_return DuplicateSource{sequence.width, sequence.height};
    }
    co_return std::nullopt;
}

runtime::Task<Result<types::Sequence>> create_checked(state::app::AppState& state, CreateArgs args) {
    state::LifecycleGuard lifecycle = co_await state.project.lifecycle->lock();
    auto reading = project_defaults(state);
    const types::ProjectSettings defaults = co_await std::move(reading);
    const std::uint32_t width = args.width.value_or(defaults.default_sequence_width);
    const std::uint32_t height = args.height.value_or(defaults.default_sequence_height);
    const double fps = args.fps.value_or(defaults.default_fps);
    if (auto ok = check_frame(width, height); !ok) co_return std::unexpected(std::move(ok.error()));
    if (auto ok = check_fps(fps); !ok) co_return std::unexpected(std::move(ok.error()));
    sequence::SequenceFormat format{std::move(args.name), width, height, fps};
    auto creating = sequence::create_sequence_with_format_in(state, std::move(format));
    Result<types::Sequence> created = co_await std::move(creating);
    co_return created;
}

runtime::Task<Result<types::Sequence>> duplicate_checked(state::app::AppState& state, DuplicateArgs args) {
    state::LifecycleGuard lifecycle = co_await state.project.lifecycle->lock();
    if (utils::trim_unicode_space(args.name).empty()) co_return std::unexpected(sequence_tool_rejected("a sequence needs a name"));
    auto looking = duplicate_source(state, args.sequence_id);
    const std::optional<DuplicateSource> source = co_await std::move(looking);
    if (!source) co_return std::unexpected(sequence_tool_rejected("no sequence " + args.sequence_id.to_string()));
    const std::uint32_t width = args.width.value_or(source->width);
    const std::uint32_t height = args.height.value_or(source->height);
    if (auto ok = check_frame(width, height); !ok) co_return std::unexpected(std::move(ok.error()));
    auto copying = sequence::duplicate_sequence_in(state, args.sequence_id, std::move(args.name), width, height);
    Result<types::Sequence> copy = co_await std::move(copying);
    if (!copy) co_return std::unexpected(std::move(copy.error()));
    // Once made, only the activation can still fail; the copy then stays.
    auto activating = sequence::activate_sequence(state, copy->id);
    Result<types::Sequence> active = co_await std::move(activating);
    co_return active;
}

}  // namespace

Result<void> check_frame(std::uint32_t width, std::uint32_t height) {
    const auto inside = [](std::uint32_t side) { return side >= kMinSide && side <= kMaxSide; };
    if (inside(width) && inside(height)) return {};
    return std::unexpected(sequence_tool_rejected(
        fmt::format("a sequence frame is {} to {} pixels a side, got {}x{}", kMinSide, kMaxSide, width, height)));
}

Result<void> check_fps(double fps) {
    // Written so that NaN is refused too.
    if (fps > 0 && fps <= kMaxFps) return {};
    return std::unexpected(sequence_tool_rejected(fmt::format("fps must be above 0 and at most {}, got {}",
                                                              executor::shortest_number(kMaxFps),
                                                              executor::shortest_number(fps))));
}

std::string receipt(const types::Sequence& sequence) {
    nlohmann::json out = nlohmann::json::object();
    out["fps"] = sequence.fps;
    out["height"] = sequence.height;
    out["name"] = sequence.name;
    out["opened"] = true;
    out["sequence_id"] = sequence.id.to_string();
    out["tracks"] = sequence_receipts::receipt_tracks(sequence);
    out["width"] = sequence.width;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ToolOutcome answer(platform::AppHandle* app, Result<types::Sequence> outcome) {
    if (!outcome) return {tool_result::tool_error_json(outcome.error()), true};
    if (app != nullptr) tools::emit_sequence_updated(*app, *outcome);
    return {receipt(*outcome), false};
}

runtime::Task<ToolOutcome> execute(ToolCall call) {
    auto args = executor::read_tool_args<CreateArgs>("create_sequence", call.args);
    if (!args) co_return sequence_tool_failed(std::move(args.error()));
    if (!call.state) co_return sequence_tool_failed("create_sequence needs an open project window");
    auto creating = create_checked(*call.state, std::move(*args));
    Result<types::Sequence> created = co_await std::move(creating);
    co_return answer(call.app, std::move(created));
}

runtime::Task<ToolOutcome> execute_duplicate(ToolCall call) {
    auto args = executor::read_tool_args<DuplicateArgs>("copy_sequence", call.args);
    if (!args) co_return sequence_tool_failed(std::move(args.error()));
    if (!call.state) co_return sequence_tool_failed("copy_sequence needs an open project window");
    auto copying = duplicate_checked(*call.state, std::move(*args));
    Result<types::Sequence> copy = co_await std::move(copying);
    co_return answer(call.app, std::move(copy));
}

}  // namespace tavik::commands::agent_tools::sequence_create

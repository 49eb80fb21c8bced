#include "agent/tools/domain_ops/link.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/executor.hpp"
#include "agent/tools/tool_result.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::link::LinkClipsArgs);

namespace tavik::commands::agent_tools::domain_ops::link {

namespace {

constexpr std::string_view kUntaggedUnlink = "data did not match any variant of untagged enum UnlinkClipArgs";
constexpr std::string_view kNotAPair = "clip_ids must name both sides of one linked pair; use clip_id for a single clip";

TavikError link_refused(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

Result<utils::Uuid> link_clip_id(const std::string& text) {
    auto id = utils::Uuid::parse(text);
    if (!id) return std::unexpected(link_refused("invalid clip_id: " + text));
    return *id;
}

// Whether some linked media clip with id `id` names `partner` (the first
// linked one with a partner id decides).
bool names_partner(const types::Sequence& sequence, const utils::Uuid& id, const utils::Uuid& partner) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || clip->id != id || !clip->is_linked || !clip->linked_clip_id) continue;
            return *clip->linked_clip_id == partner;
        }
    }
    return false;
}

// The partner of `id` when the two name each other as a linked pair.
std::optional<utils::Uuid> paired_with(const types::Sequence& sequence, const utils::Uuid& id) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || clip->id != id || !clip->is_linked || !clip->linked_clip_id) continue;
            if (names_partner(sequence, *clip->linked_clip_id, id)) return *clip->linked_clip_id;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Linking a clip that is already one side of another pair would leave its
// old partner pointing at it, and the old partner would then drag it along
// in trims and ripples.
Result<edit::EditCommand> link_pair_command(const types::Sequence& sequence, const utils::Uuid& video,
                                            const utils::Uuid& audio) {
    for (const utils::Uuid& id : {video, audio}) {
        const utils::Uuid other = id == video ? audio : video;
        const auto partner = paired_with(sequence, id);
        if (partner && *partner != other) {
            return std::unexpected(link_refused("clip " + id.to_string() + " is already linked to " +
                                                partner->to_string() + "; unlink it first"));
        }
    }
    return edit::EditCommand{edit::LinkClips{video, audio}};
}

}  // namespace

std::expected<UnlinkClipArgs, std::string> UnlinkClipArgs::read(std::string_view text) {
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(value.error().to_string());
    if (value->is_object() && value->size() == 1) {
        const auto only = value->begin();
        if (only.key() == "clip_id" && only->is_string()) return UnlinkClipArgs{Single{only->get<std::string>()}};
        if (only.key() == "clip_ids" && only->is_array() && only->size() == 2 && (*only)[0].is_string() &&
            (*only)[1].is_string()) {
            return UnlinkClipArgs{Pair{{(*only)[0].get<std::string>(), (*only)[1].get<std::string>()}}};
        }
    }
    return std::unexpected(std::string(kUntaggedUnlink));
}

Result<edit::EditCommand> UnlinkClipArgs::command(const types::Sequence& sequence) const {
    if (const auto* single = std::get_if<Single>(&form)) {
        auto id = link_clip_id(single->clip_id);
        if (!id) return std::unexpected(std::move(id.error()));
        return edit::EditCommand{edit::UnlinkClip{*id}};
    }
    const auto& pair = std::get<Pair>(form);
    auto first = link_clip_id(pair.clip_ids.at(0));
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = link_clip_id(pair.clip_ids.at(1));
    if (!second) return std::unexpected(std::move(second.error()));
    if (*first == *second || !names_partner(sequence, *first, *second) || !names_partner(sequence, *second, *first)) {
        return std::unexpected(link_refused(std::string(kNotAPair)));
    }
    return edit::EditCommand{edit::UnlinkClip{*first}};
}

ToolOutcome invalid_args(std::string_view tool, std::string_view message) {
    return ToolOutcome{tool_result::error_json("invalid args for " + std::string(tool) + ": " + std::string(message)),
                       true};
}

runtime::Task<ToolOutcome> execute_link_clips(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                              std::string args, bool staged_apply) {
    auto read = json::from_text<LinkClipsArgs>(args);
    if (!read) co_return invalid_args("link_clips", read.error().to_string());
    auto video = link_clip_id(read->video_clip_id);
    if (!video) co_return outcome_of(std::unexpected(std::move(video.error())));
    auto audio = link_clip_id(read->audio_clip_id);
    if (!audio) co_return outcome_of(std::unexpected(std::move(audio.error())));
    if (*video == *audio) {
        co_return outcome_of(std::unexpected(link_refused("video_clip_id and audio_clip_id name the same clip")));
    }
    const utils::Uuid video_id = *video;
    const utils::Uuid audio_id = *audio;
    executor::BuildStep build = [video_id, audio_id](const types::Sequence& sequence) {
        return link_pair_command(sequence, video_id, audio_id);
    };
    auto applying = executor::apply_command_detailed(std::move(build), app, std::move(state), staged_apply);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (!applied) co_return outcome_of(std::unexpected(std::move(applied.error())));
    co_return ToolOutcome{applied->json(), false};
}

runtime::Task<ToolOutcome> execute_unlink_clip(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                               std::string args, bool staged_apply) {
    auto read = UnlinkClipArgs::read(args);
    if (!read) co_return invalid_args("unlink_clip", read.error());
    // Built inside the transaction, so the pair check sees the sequence the
    // command changes.
    executor::BuildStep build = [read = std::move(*read)](const types::Sequence& sequence) {
        return read.command(sequence);
    };
    auto applying = executor::apply_command_detailed(std::move(build), app, std::move(state), staged_apply);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (!applied) co_return outcome_of(std::unexpected(std::move(applied.error())));
    co_return ToolOutcome{applied->json(), false};
}

runtime::Task<ToolOutcome> run_link_clips(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("link_clips needs an open project window"), true};
    }
    auto running = execute_link_clips(*call.app, std::move(call.state), std::move(call.args), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_unlink_clip(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("unlink_clip needs an open project window"), true};
    }
    auto running = execute_unlink_clip(*call.app, std::move(call.state), std::move(call.args), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::domain_ops::link

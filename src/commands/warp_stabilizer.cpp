#include "commands/warp_stabilizer.hpp"

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "state/project_sessions.hpp"
#include "types/clip/media.hpp"
#include "types/clip/special.hpp"

namespace tavik::commands::warp_stabilizer {

namespace {

bool is_warp(const types::VideoEffect& effect) {
    return std::holds_alternative<types::effect_kind::WarpStabilizer>(effect.params);
}

// The effect lists the stabiliser can sit in: media and adjustment clips.
template <class F>
void for_each_effect_list(types::clip::ClipItem& item, F&& f) {
    if (auto* media = item.get_if<types::clip::Clip>()) f(media->effects);
    if (auto* adjustment = item.get_if<types::clip::AdjustmentLayerClip>()) f(adjustment->effects);
}
template <class F>
void for_each_effect_list(const types::clip::ClipItem& item, F&& f) {
    if (const auto* media = item.get_if<types::clip::Clip>()) f(media->effects);
    if (const auto* adjustment = item.get_if<types::clip::AdjustmentLayerClip>()) f(adjustment->effects);
}

void collect_live(const types::Sequence& sequence, std::unordered_set<utils::Uuid>& out) {
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            for_each_effect_list(item, [&](const std::vector<types::VideoEffect>& effects) {
                for (const auto& effect : effects) {
                    if (effect.enabled && is_warp(effect)) out.insert(effect.id);
                }
            });
        }
    }
}

// Only the requested effect may stop the compile: every other video effect
// of the copy is switched off.
void keep_only(types::Sequence& sequence, const utils::Uuid& effect_id) {
    for (auto& track : sequence.tracks) {
        for (auto& item : track.clips) {
            for_each_effect_list(item, [&](std::vector<types::VideoEffect>& effects) {
                for (auto& effect : effects) {
                    if (effect.id != effect_id) effect.enabled = false;
                }
            });
        }
    }
}

TavikError playback_error(std::string message) { return TavikError(error_kind::PlaybackError{std::move(message)}); }

// The compile's outcome, carried out of the blocking pool: success, the
// pending request, another compile error's text, or a fault's text.
struct CheckOutcome {
    enum class Kind : std::uint8_t { Compiled, Pending, Failed, Fault } kind = Kind::Compiled;
    std::optional<mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest> request;
    std::string text;
};

}  // namespace

std::unordered_set<utils::Uuid> live_warp_effect_ids(std::span<const types::Sequence> sequences) {
    std::unordered_set<utils::Uuid> live;
    for (const auto& sequence : sequences) collect_live(sequence, live);
    return live;
}

bool sequence_has_enabled_warp_effect(const types::Sequence& sequence, const utils::Uuid& effect_id) {
    std::unordered_set<utils::Uuid> live;
    collect_live(sequence, live);
    return live.contains(effect_id);
}

std::size_t reconcile_sequences(Coordinator& coordinator, std::span<const types::Sequence> sequences) {
    return coordinator.reconcile_effects(live_warp_effect_ids(sequences));
}

runtime::Task<Result<nlohmann::json>> request_warp_stabilizer_analysis(std::shared_ptr<state::ProjectSession> session,
                                                                       std::shared_ptr<Coordinator> coordinator,
                                                                       utils::Uuid effect_id) {
    std::optional<types::Sequence> sequence;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    {
        auto project = co_await session->state().project.project.read();
        for (const auto& candidate : project->sequences) {
            if (sequence_has_enabled_warp_effect(candidate, effect_id)) {
                sequence = candidate;
                break;
            }
        }
        if (!sequence) {
            co_return std::unexpected(TavikError::edit_rejected("Enabled Dozu Zivedideru effect " +
                                                                effect_id.to_string() + " not found"));
        }
        sequences = project->sequences;
        media = project->media_items;
    }
    keep_only(*sequence, effect_id);

    auto check = [sequence = std::move(*sequence), sequences = std::move(sequences), media = std::move(media),
                  registry = coordinator->registry_snapshot()]() -> CheckOutcome {
        try {
            auto compiled = mlt_engine::compiler::check_compile_for_warp_analysis(sequence, sequences, media, &registry);
            if (compiled) return {};
            namespace k = mlt_engine::compiler::compile_error_kind;
            if (const auto* pending = compiled.error().as<k::WarpStabilizerAnalysisPending>()) {
                return {CheckOutcome::Kind::Pending, pending->request, {}};
            }
            return {CheckOutcome::Kind::Failed, std::nullopt, compiled.error().message()};
        } catch (const std::exception& fault) {
            return {CheckOutcome::Kind::Fault, std::nullopt, fault.what()};
        } catch (...) {
            return {CheckOutcome::Kind::Fault, std::nullopt, "unknown fault"};
        }
    };
    const CheckOutcome outcome = co_await runtime::spawn_blocking(std::move(check));

    switch (outcome.kind) {
        case CheckOutcome::Kind::Compiled: {
            auto entry = coordinator->status_for_effect(effect_id);
            if (!entry) {
                co_return std::unexpected(TavikError::internal("Dozu Zivedideru effect " + effect_id.to_string() +
                                                               " compiled without a ready analysis entry"));
            }
            co_return mlt_engine::to_json(entry->status);
        }
        case CheckOutcome::Kind::Pending: {
            auto status = coordinator->request(*outcome.request);
            if (!status) co_return std::unexpected(TavikError::internal(status.error().message()));
            co_return mlt_engine::to_json(*status);
        }
        case CheckOutcome::Kind::Failed:
            co_return std::unexpected(playback_error("Dozu Zivedideru analysis request failed: " + outcome.text));
        case CheckOutcome::Kind::Fault:
            co_return std::unexpected(TavikError::internal("Dozu Zivedideru request worker panicked: " + outcome.text));
    }
    co_return std::unexpected(TavikError::internal("unreachable"));
}

nlohmann::json get_warp_stabilizer_analysis_status(std::shared_ptr<Coordinator> coordinator, utils::Uuid effect_id) {
    auto entry = coordinator->status_for_effect(effect_id);
    return entry ? mlt_engine::to_json(*entry) : nlohmann::json(nullptr);
}

Result<nlohmann::json> retry_warp_stabilizer_analysis(std::shared_ptr<Coordinator> coordinator, utils::Uuid effect_id) {
    auto status = coordinator->retry_effect(effect_id);
    if (!status) return std::unexpected(TavikError::internal(status.error().message()));
    return *status ? mlt_engine::to_json(**status) : nlohmann::json(nullptr);
}

bool cancel_warp_stabilizer_analysis(std::shared_ptr<Coordinator> coordinator, utils::Uuid effect_id) {
    return coordinator->cancel_effect(effect_id) > 0;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::session;
    using ipc::arg::state;
    if (auto bound = ipc::bind_command(dispatcher, "request_warp_stabilizer_analysis", &request_warp_stabilizer_analysis,
                                       session("state"), state<Coordinator>("coordinator"),
                                       json<utils::Uuid>("effectId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "get_warp_stabilizer_analysis_status",
                                       &get_warp_stabilizer_analysis_status, state<Coordinator>("coordinator"),
                                       json<utils::Uuid>("effectId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "retry_warp_stabilizer_analysis", &retry_warp_stabilizer_analysis,
                                       state<Coordinator>("coordinator"), json<utils::Uuid>("effectId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "cancel_warp_stabilizer_analysis", &cancel_warp_stabilizer_analysis,
                             state<Coordinator>("coordinator"), json<utils::Uuid>("effectId"));
}

}  // namespace tavik::commands::warp_stabilizer

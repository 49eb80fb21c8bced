#include "agent/tools/domain_ops/auto_cut_tool.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/tools/domain_ops/auto_cut.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "edit/auto_cut.hpp"
#include "media_embeddings/speech_segments.hpp"
#include "platform/app_handle.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::auto_cut {

namespace {

namespace plan = edit::auto_cut;

struct CutSubject {
    types::clip::Clip clip;
    std::optional<types::clip::Clip> partner;
    std::vector<plan::AutoCutTarget> targets;  // the clip, then its linked partner
    std::string file_path;
    bool has_audio = false;
};

TavikError cut_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

runtime::Task<Result<CutSubject>> copy_subject(std::shared_ptr<state::app::AppState> state, utils::Uuid clip_id) {
    auto project = co_await state->project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    const types::Sequence& active = project->sequences[*index];
    auto clip = find_media_clip(active, clip_id);
    if (!clip) {
        co_return std::unexpected(
            cut_rejected("clip " + clip_id.to_string() + " is not a media clip on the active sequence"));
    }
    CutSubject subject;
    subject.targets.push_back({clip->id, clip->track_id});
    if (clip->is_linked && clip->linked_clip_id) {
        // A link that does not name the clip back belongs to another pair.
        auto partner = find_media_clip(active, *clip->linked_clip_id);
        if (partner && partner->linked_clip_id == clip->id) {
            // The cuts are worked out from the clip's range alone; on a partner
            // that runs past it (an L or J cut) or is slipped they would land
            // on its speech.
            if (partner->timeline_in != clip->timeline_in || partner->timeline_out != clip->timeline_out ||
                partner->source_in != clip->source_in || partner->source_out != clip->source_out) {
                co_return std::unexpected(cut_rejected(
                    "clip " + clip->id.to_string() + "'s linked partner " + partner->id.to_string() +
                    " does not line up with it (L/J cut or slip); unlink them or trim them to match first"));
            }
            subject.targets.push_back({partner->id, partner->track_id});
            subject.partner = std::move(*partner);
        }
    }
    // The silences are found in the clip's picture range played forwards; a
    // reversed clip or a sound with its own range would put the cuts on
    // speech.
    for (const types::clip::Clip* cut : {&*clip, subject.partner ? &*subject.partner : nullptr}) {
        if (cut == nullptr) continue;
        if (cut->reverse) {
            co_return std::unexpected(cut_rejected("clip " + cut->id.to_string() +
                                                   " plays in reverse; auto_cut_clip cuts only clips that play forwards"));
        }
        if (cut->audio_source_in || cut->audio_source_out) {
            co_return std::unexpected(cut_rejected(
                "clip " + cut->id.to_string() +
                " has a sound range of its own; auto_cut_clip cuts only clips whose sound follows the picture"));
        }
    }
    const types::MediaItem* media = nullptr;
    for (const types::MediaItem& item : project->media_items) {
        if (item.id == clip->media_ref) media = &item;
    }
    if (media == nullptr) {
        // The message names what is missing; here that is the media id.
        const std::string missing = clip->media_ref.to_string();
        co_return std::unexpected(TavikError{error_kind::MediaNotFound{missing, missing}});
    }
    subject.file_path = media->file_path;
    subject.has_audio = media->media_info.has_audio;
    subject.clip = std::move(*clip);
    co_return std::move(subject);
}

}  // namespace

runtime::Task<ToolOutcome> run_auto_cut_clip(ToolCall call) {
    constexpr std::string_view tool = "auto_cut_clip";
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("auto_cut_clip needs an open project window"), true};
    }
    auto args = executor::read_tool_args<AutoCutArgs>(tool, call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    const auto clip_id = executor::parse_clip_id(args->clip_id);
    if (!clip_id) co_return outcome_of(std::unexpected(clip_id.error()));

    auto copying = copy_subject(call.state, *clip_id);
    Result<CutSubject> subject = co_await std::move(copying);
    if (!subject) co_return outcome_of(std::unexpected(std::move(subject.error())));
    if (!subject->has_audio) co_return ToolOutcome{status_json("no_silence", 0), false};

    const double threshold = args->threshold_dbfs.value_or(kDefaultThresholdDbfs);
    const std::uint32_t min_silence = args->min_silence_ms.value_or(kDefaultMinSilenceMs);
    const std::uint32_t padding = args->padding_ms.value_or(kDefaultPaddingMs);

    std::shared_ptr<const mlt::MltRuntime> runtime = call.app->managed().get<mlt::MltRuntime>();
    if (!runtime) co_return outcome_of(std::unexpected(TavikError::internal("the media engine is not running")));
    speech_segments::SpeechDetectionParams params;
    params.threshold_dbfs = threshold;
    params.min_gap_ms = min_silence;
    std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics = call.state->session.mlt_diagnostics;
    auto detecting = speech_segments::detect_speech_in_slice(
        call.state, runtime, diagnostics, subject->file_path, subject->clip.source_in.to_seconds(),
        subject->clip.source_out.to_seconds(), params, true);
    auto speech = co_await std::move(detecting);
    if (!speech) co_return outcome_of(std::unexpected(std::move(speech.error())));

    plan::AutoCutActions actions;
    actions.remove_silence = args->remove_silence;
    actions.split_at_cuts = !args->remove_silence;
    actions.create_markers = args->create_markers;
    plan::AutoCutOptions options;
    options.threshold_dbfs = threshold;
    options.min_silence_ms = min_silence;
    options.padding_ms = padding;
    auto planned = plan::plan_auto_cut(subject->clip, subject->targets, *speech, actions, options);
    if (!planned) co_return ToolOutcome{status_json(plan::failure_word(planned.error()), 0), false};

    // The plan holds timeline positions taken before the analysis; it is
    // applied only to the clip (and partner) exactly as they were analysed.
    auto shared_plan = std::make_shared<std::vector<edit::EditCommand>>(std::move(planned->commands));
    auto analysed = std::make_shared<CutSubject>(std::move(*subject));
    ManyCommandsStep step = [shared_plan, analysed](const types::Sequence& sequence)
        -> Result<std::vector<edit::EditCommand>> {
        if (auto changed = unchanged_since_analysis(sequence, analysed->clip, analysed->partner); !changed) {
            return std::unexpected(std::move(changed.error()));
        }
        return *shared_plan;
    };
    std::string label = "Auto Cut";
    auto applying = apply_commands_in_undo_group(std::move(label), std::move(step), call);
    Result<std::size_t> applied = co_await std::move(applying);
    if (!applied) co_return outcome_of(std::unexpected(std::move(applied.error())));
    co_return ToolOutcome{status_json_applied(planned->cut_count), false};
}

}  // namespace tavik::commands::agent_tools::domain_ops::auto_cut

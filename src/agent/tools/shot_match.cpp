#include "agent/tools/shot_match.hpp"

#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/executor.hpp"
#include "commands/color_match/bake.hpp"
#include "commands/color_match/frames.hpp"
#include "commands/color_match/transfer.hpp"
#include "edit/edit_command.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::shot_match::MatchShotColorArgs);

namespace tavik::commands::agent_tools::shot_match {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMatchNote =
    "Applied as the clip's Input LUT (replaces any previous Input LUT; one undo step). Run analyze_color_continuity "
    "with the same reference_clip_id to verify the deltas shrank.";

TavikError match_refusal(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double middle_of(const types::clip::Clip& clip) {
    return clip.timeline_in.to_seconds() + clip.duration().to_seconds() * 0.5;
}

std::vector<color_match::transfer::Rgb> as_pixels(const std::vector<std::uint8_t>& rgb) {
    std::vector<color_match::transfer::Rgb> pixels(rgb.size() / 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = {rgb[3 * i] / 255.0f, rgb[3 * i + 1] / 255.0f, rgb[3 * i + 2] / 255.0f};
    }
    return pixels;
}

// What the bake renders, copied out of the project.
struct BakeInputs {
    types::Sequence sequence;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    double target_sec = 0;
    double reference_sec = 0;
    fs::path luts;
};

struct Sampled {
    color_match::transfer::Lattice lut;
    std::size_t target_pixels = 0;
    std::size_t reference_pixels = 0;
};

Result<BakeInputs> copy_inputs(const types::ProjectState& project, const utils::Uuid& target,
                               const utils::Uuid& reference) {
    const types::Sequence* active = nullptr;
    if (project.active_sequence_id) {
        for (const auto& sequence : project.sequences) {
            if (sequence.id == *project.active_sequence_id) {
                active = &sequence;
                break;
            }
        }
    }
    if (active == nullptr) return std::unexpected(match_refusal("no active sequence"));
    auto target_clip = color_match::bake::find_media_clip(*active, target);
    if (!target_clip) return std::unexpected(std::move(target_clip.error()));
    auto reference_clip = color_match::bake::find_media_clip(*active, reference);
    if (!reference_clip) return std::unexpected(std::move(reference_clip.error()));

    BakeInputs inputs;
    inputs.sequence = *active;
    // The target is sampled as its source looks, not through the table it
    // may already carry, so a new match never stacks on an old one.
    for (auto& track : inputs.sequence.tracks) {
        for (auto& item : track.clips) {
            auto* clip = item.get_if<types::clip::Clip>();
            if (clip != nullptr && clip->id == target) clip->color_ops.input_lut.reset();
        }
    }
    inputs.sequences = project.sequences;
    inputs.media = project.media_items;
    inputs.target_sec = middle_of(*target_clip);
    inputs.reference_sec = middle_of(*reference_clip);
    if (auto root = commands::project::workspace_root_for_project(project)) {
        inputs.luts = *root / ".tavik" / "luts";
    } else {
        auto data = utils::data_dir();
        if (!data) return std::unexpected(TavikError::io("app data dir unavailable: " + data.error().to_string()));
        inputs.luts = *data / "luts";
    }
    return inputs;
}

Result<Sampled> sample_and_bake(platform::AppHandle* app, const BakeInputs& inputs) {
    auto renderer =
        color_match::frames::SequenceFrameRenderer::create(app, inputs.sequence, inputs.sequences, inputs.media);
    if (!renderer) return std::unexpected(std::move(renderer.error()));
    auto target = renderer->render_rgb(inputs.target_sec, kMatchScale);
    if (!target) return std::unexpected(std::move(target.error()));
    auto reference = renderer->render_rgb(inputs.reference_sec, kMatchScale);
    if (!reference) return std::unexpected(std::move(reference.error()));
    const auto target_pixels = as_pixels(*target);
    const auto reference_pixels = as_pixels(*reference);
    Sampled sampled;
    sampled.lut = color_match::transfer::bake_shot_match_lut(target_pixels, reference_pixels);
    sampled.target_pixels = target_pixels.size();
    sampled.reference_pixels = reference_pixels.size();
    return sampled;
}

// The edit shared by the match and the clear: the clip found again on the
// sequence being edited, its grade kept but for the Input LUT.
runtime::Task<Result<void>> set_input_lut(utils::Uuid clip_id, std::optional<std::string> lut,
                                          platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                          bool staged) {
    if (app == nullptr) co_return std::unexpected(match_refusal("no application to edit the timeline in"));
    executor::BuildStep build = [clip_id, lut](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        auto clip = color_match::bake::find_media_clip(sequence, clip_id);
        if (!clip) return std::unexpected(std::move(clip.error()));
        edit::SetClipColorOps command;
        command.clip_id = clip_id;
        command.color_ops = clip->color_ops;
        command.color_ops.input_lut = lut;
        return edit::EditCommand{std::move(command)};
    };
    auto applying = executor::apply_command_detailed(std::move(build), *app, std::move(state), staged);
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return Result<void>();
}

}  // namespace

runtime::Task<Result<ShotMatchBake>> bake_shot_match_for_clips(platform::AppHandle* app,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               utils::Uuid target, utils::Uuid reference) {
    if (!state) co_return std::unexpected(match_refusal("no active sequence"));
    Result<BakeInputs> copied = std::unexpected(TavikError::internal("shot match inputs not copied"));
    {
        auto project = co_await state->project.project.read();
        copied = copy_inputs(*project, target, reference);
    }
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    auto inputs = std::make_shared<BakeInputs>(std::move(*copied));

    auto work = [app, inputs]() { return sample_and_bake(app, *inputs); };
    Result<Sampled> sampled = std::unexpected(TavikError::internal("shot match not run"));
    std::optional<std::string> died;
    try {
        auto baking = runtime::spawn_blocking(std::move(work));
        sampled = co_await std::move(baking);
    } catch (const std::exception& e) {
        died = e.what();
    }
    if (died) co_return std::unexpected(TavikError::internal("shot match task panicked: " + *died));
    if (!sampled) co_return std::unexpected(std::move(sampled.error()));

    fs::path folder = inputs->luts;
    auto writing = color_match::bake::write_cube_hashed(std::move(folder), std::move(sampled->lut));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));

    ShotMatchBake bake;
    bake.input_lut = utils::lossy_utf8(written->native());
    bake.target_pixels = sampled->target_pixels;
    bake.reference_pixels = sampled->reference_pixels;
    bake.target_sec = inputs->target_sec;
    bake.reference_sec = inputs->reference_sec;
    co_return bake;
}

runtime::Task<Result<std::string>> match_shot_color(MatchShotColorArgs args, platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state, bool staged) {
    const auto clip_id = utils::Uuid::parse(args.clip_id);
    if (!clip_id) co_return std::unexpected(match_refusal("invalid clip_id: " + args.clip_id));
    if (args.clear && args.reference_clip_id) {
        co_return std::unexpected(match_refusal(
            "clear and reference_clip_id contradict each other: drop reference_clip_id to remove the clip's Input "
            "LUT, or drop clear to match against it"));
    }
    if (args.clear) {
        auto clearing = set_input_lut(*clip_id, std::nullopt, app, std::move(state), staged);
        auto cleared = co_await std::move(clearing);
        if (!cleared) co_return std::unexpected(std::move(cleared.error()));
        co_return compact({{"clip_id", args.clip_id}, {"input_lut", nullptr}, {"cleared", true}});
    }
    if (!args.reference_clip_id) {
        co_return std::unexpected(match_refusal(
            "match_shot_color needs either reference_clip_id (fit this clip's colour to that clip's) or clear: true "
            "(remove this clip's Input LUT)"));
    }
    const auto reference_id = utils::Uuid::parse(*args.reference_clip_id);
    if (!reference_id) co_return std::unexpected(match_refusal("invalid clip_id: " + *args.reference_clip_id));
    if (*reference_id == *clip_id) {
        co_return std::unexpected(match_refusal("reference clip must differ from the target clip"));
    }

    auto baking = bake_shot_match_for_clips(app, state, *clip_id, *reference_id);
    auto bake = co_await std::move(baking);
    if (!bake) co_return std::unexpected(std::move(bake.error()));

    auto setting = set_input_lut(*clip_id, bake->input_lut, app, std::move(state), staged);
    auto set = co_await std::move(setting);
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return compact({
        {"clip_id", args.clip_id},
        {"reference_clip_id", *args.reference_clip_id},
        {"input_lut", bake->input_lut},
        {"sampled",
         {{"target_sec", bake->target_sec},
          {"reference_sec", bake->reference_sec},
          {"target_pixels", bake->target_pixels},
          {"reference_pixels", bake->reference_pixels}}},
        {"note", kMatchNote},
    });
}

}  // namespace tavik::commands::agent_tools::shot_match

#include "agent/tools/tools_av_link.hpp"

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/edit_unit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/levels.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/track_handle.hpp"
#include "types/command_types.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "state/editor/speed_source.hpp"
#include "types/project.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_av_link::AddClipArgs);

namespace tavik::commands::agent_tools::tools_av_link {

std::optional<std::uint32_t> lane_number(std::string_view name, char letter) {
    const std::string_view trimmed = utils::trim_unicode_space(name);
    if (trimmed.empty()) return std::nullopt;
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (lower(trimmed.front()) != lower(letter)) return std::nullopt;
    std::string_view digits = utils::trim_unicode_space(trimmed.substr(1));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<utils::Uuid> corresponding_audio_track(const types::Sequence& sequence,
                                                     const types::Track& video_track) {
    std::vector<const types::Track*> audio;
    std::optional<std::size_t> position;
    std::size_t videos = 0;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type == types::TrackType::Audio) audio.push_back(&track);
        if (track.track_type == types::TrackType::Video) {
            if (!position && track.id == video_track.id) position = videos;
            ++videos;
        }
    }
    if (const auto lane = lane_number(video_track.name, 'V')) {
        for (const types::Track* track : audio) {
            if (lane_number(track->name, 'A') == lane) return track->id;
        }
    }
    if (position && *position < audio.size()) return audio[*position]->id;
    return std::nullopt;
}

namespace {

namespace ce = edit;

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string number(double value) { return json::display_float(value); }

// What the placement learnt from the project under its read lock.
struct Gathered {
    types::MediaItem media;
    double fps = 0;
    utils::Uuid track_id;
    std::optional<utils::Uuid> audio_track_id;  // the paired lane, for a linked placement
    std::optional<std::string> warning;          // why the sound is not placed
};

std::string_view stream_word(types::TrackType type) {
    switch (type) {
        case types::TrackType::Video:
            return "video";
        case types::TrackType::Audio:
            return "audio";
        default:
            return "media";
    }
}

bool lands_on(const types::MediaItem& media, types::TrackType type) {
    switch (type) {
        case types::TrackType::Video:
            return media.media_info.width != 0 && media.media_info.height != 0;
        case types::TrackType::Audio:
            return media.media_info.has_audio;
        default:
            return false;
    }
}

runtime::Task<Result<Gathered>> gather(state::app::AppState& state, const AddClipArgs& args) {
    auto project = co_await state.project.project.read();
    auto media = tools::resolve_media_handle(project->media_items, args.media_id);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    const types::Sequence& sequence = project->sequences[*index];
    auto track_id = track_handle::resolve_track_handle(sequence, args.track_id);
    if (!track_id) co_return std::unexpected(std::move(track_id.error()));
    const types::Track* track = nullptr;
    for (const auto& t : sequence.tracks) {
        if (t.id == *track_id) track = &t;
    }
    if (track == nullptr) {
        co_return std::unexpected(rejected("track not found in the active sequence: " + track_id->to_string()));
    }
    if (!lands_on(*media, track->track_type)) {
        co_return std::unexpected(rejected(fmt::format("'{}' has no {} stream, so it would land on {} as a blank block",
                                                       media->file_name, stream_word(track->track_type),
                                                       track->name)));
    }
    Gathered out;
    out.media = std::move(*media);
    out.fps = sequence.fps;
    out.track_id = track->id;
    if (track->track_type == types::TrackType::Video && out.media.media_info.has_audio) {
        out.audio_track_id = corresponding_audio_track(sequence, *track);
        if (!out.audio_track_id) out.warning = levels::no_audio_lane_warning(track->name);
    }
    co_return out;
}

ce::EditCommand add_clip(const utils::Uuid& track, const utils::Uuid& media, double start, double in, double out,
                         sequence::InsertMode mode) {
    ce::AddClip add;
    add.track_id = track;
    add.media_ref = media;
    add.timeline_in = state::editor::round_to_ticks(start);
    add.source_in = state::editor::round_to_ticks(in);
    add.source_out = state::editor::round_to_ticks(out);
    add.insert_mode = mode;
    return add;
}

nlohmann::json id_or_null(const std::optional<utils::Uuid>& id) {
    return id ? nlohmann::json(id->to_string()) : nlohmann::json(nullptr);
}

struct Placed {
    std::uint64_t clip_count = 0;
    std::optional<utils::Uuid> clip_id;
    std::optional<utils::Uuid> audio_clip_id;
};

// Through the unit when the call groups several commands, so a refusal
// of a later one takes the earlier ones back.
runtime::Task<Result<tools::Applied>> apply_build(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                  edit_unit::EditUnit* unit, executor::BuildStep build, bool staged) {
    if (unit != nullptr) {
        auto applying = unit->apply(std::move(build), app, staged);
        Result<tools::Applied> applied = co_await std::move(applying);
        co_return applied;
    }
    auto applying = executor::apply_command_detailed(std::move(build), app, std::move(state), staged);
    Result<tools::Applied> applied = co_await std::move(applying);
    co_return applied;
}

runtime::Task<Result<tools::Applied>> apply_one(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                edit_unit::EditUnit* unit, ce::EditCommand command, bool staged) {
    executor::BuildStep build = [command = std::move(command)](const types::Sequence&) -> Result<ce::EditCommand> {
        return command;
    };
    auto applying = apply_build(app, std::move(state), unit, std::move(build), staged);
    Result<tools::Applied> applied = co_await std::move(applying);
    co_return applied;
}

runtime::Task<Result<Placed>> add_linked_pair(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                              edit_unit::EditUnit* unit, const Gathered& g, double start, double in, double out,
                                              sequence::InsertMode mode, bool staged) {
    // Commands are named before they are awaited: GCC 12 destroys a
    // temporary of an awaited full-expression twice.
    ce::EditCommand picture = add_clip(g.track_id, g.media.id, start, in, out, mode);
    auto video = co_await apply_one(app, state, unit, std::move(picture), staged);
    if (!video) co_return std::unexpected(std::move(video.error()));
    ce::EditCommand sound = add_clip(*g.audio_track_id, g.media.id, start, in, out, mode);
    auto audio = co_await apply_one(app, state, unit, std::move(sound), staged);
    if (!audio) co_return std::unexpected(std::move(audio.error()));
    if (!video->added_clip_id || !audio->added_clip_id) {
        co_return std::unexpected(rejected("linked add: the editor returned no clip id to link"));
    }
    ce::LinkClips pair;
    pair.video_clip_id = *video->added_clip_id;
    pair.audio_clip_id = *audio->added_clip_id;
    ce::EditCommand link = std::move(pair);
    auto linked = co_await apply_one(app, state, unit, std::move(link), staged);
    if (!linked) co_return std::unexpected(std::move(linked.error()));
    co_return Placed{linked->clip_count, video->added_clip_id, audio->added_clip_id};
}

}  // namespace

nlohmann::json lone_clip_receipt(std::uint64_t clip_count, const std::optional<utils::Uuid>& clip_id) {
    nlohmann::json receipt = nlohmann::json::object();
    receipt["clip_count"] = clip_count;
    receipt["clip_id"] = id_or_null(clip_id);
    receipt["linked_audio_clip_id"] = nullptr;
    receipt["ok"] = true;
    return receipt;
}

namespace {

struct AvLinkFoundClip {
    const types::Track* track = nullptr;
    const types::clip::ClipItem* item = nullptr;
};

std::optional<AvLinkFoundClip> av_link_clip_anywhere(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            if (item.id() == clip_id) return AvLinkFoundClip{&track, &item};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<utils::Uuid> linked_partner_to_cut(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                                 double at_sec) {
    const auto cut = av_link_clip_anywhere(sequence, clip_id);
    if (!cut) return std::nullopt;
    const auto* media = cut->item->get_if<types::clip::Clip>();
    if (media == nullptr || !media->linked_clip_id) return std::nullopt;
    const auto partner = av_link_clip_anywhere(sequence, *media->linked_clip_id);
    if (!partner || partner->track->is_locked) return std::nullopt;
    if (!(at_sec > partner->item->timeline_in().to_seconds() && at_sec < partner->item->timeline_out().to_seconds())) {
        return std::nullopt;
    }
    return partner->item->id();
}

Result<edit::EditCommand> linked_ripple_after_insert(const types::Sequence& sequence,
                                                     const std::optional<utils::Uuid>& inserted_clip_id,
                                                     const std::vector<utils::Uuid>& exclude_track_ids) {
    const auto inserted = inserted_clip_id ? av_link_clip_anywhere(sequence, *inserted_clip_id) : std::nullopt;
    if (!inserted) return std::unexpected(rejected("insert: the editor returned no clip to open the other tracks around"));
    const types::Time start = inserted->item->timeline_in();
    const types::Time length = inserted->item->timeline_out() - start;
    ce::LinkedRipple ripple;
    ripple.exclude_track_ids = exclude_track_ids;
    ripple.at = start;
    ripple.delta = types::Time::from_rational(length.num, length.den);
    return ce::EditCommand{std::move(ripple)};
}

Result<std::pair<double, double>> resolve_source_range(const types::MediaItem& media, double fps,
                                                       std::optional<double> source_in_sec,
                                                       std::optional<double> source_out_sec) {
    const bool still = state::compiler_convert_source::is_still_image(media);
    const double duration = media.media_info.duration;
    const double length = still ? state::compiler_convert_source::kStillImageSeconds : (duration > 0 ? duration : 0);
    if (source_in_sec.has_value() != source_out_sec.has_value()) {
        return std::unexpected(rejected("source_in_sec and source_out_sec must be given together"));
    }
    const double in = source_in_sec.value_or(0);
    const double out = source_out_sec.value_or(length);
    if (!std::isfinite(in) || in < 0 || !std::isfinite(out) || !(out > in)) {
        return std::unexpected(rejected("invalid source range: " + number(in) + "s -> " + number(out) +
                                        "s; the clip needs a finite, positive length"));
    }
    if (length > 0 && !still) {
        const double end = fps > 0 ? std::ceil(fps * duration - 0.000001) / fps : duration;
        if (out > end + 0.001) {
            return std::unexpected(rejected(fmt::format("source_out_sec {}s is past the media's {}s (its last frame ends at {:.6f}s)",
                                                        number(out), number(duration), end)));
        }
    }
    return std::pair{in, out};
}

namespace {

// Opens the other lanes around a clip just inserted, reading it back from
// the sequence the transaction holds.
runtime::Task<Result<tools::Applied>> ripple_around(platform::AppHandle& app,
                                                    std::shared_ptr<state::app::AppState> state,
                                                    edit_unit::EditUnit* unit, std::optional<utils::Uuid> inserted,
                                                    std::vector<utils::Uuid> moved_lanes, bool staged) {
    executor::BuildStep build = [inserted = std::move(inserted),
                                 moved_lanes = std::move(moved_lanes)](const types::Sequence& sequence) {
        return linked_ripple_after_insert(sequence, inserted, moved_lanes);
    };
    auto applying = apply_build(app, std::move(state), unit, std::move(build), staged);
    Result<tools::Applied> applied = co_await std::move(applying);
    co_return applied;
}

// A clip on `lane` that `at` falls inside, whose linked partner `at` falls
// inside too: the clip and the partner, to be cut there before an insert.
std::optional<std::pair<utils::Uuid, utils::Uuid>> linked_straddler(const types::Sequence& sequence,
                                                                    const utils::Uuid& lane, double at) {
    for (const types::Track& track : sequence.tracks) {
        if (track.id != lane || track.is_locked) continue;
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* media = item.get_if<types::clip::Clip>();
            if (media == nullptr || !media->linked_clip_id) continue;
            if (!(at > item.timeline_in().to_seconds() + 1e-9 && at < item.timeline_out().to_seconds() - 1e-9)) continue;
            const auto partner = linked_partner_to_cut(sequence, item.id(), at);
            if (partner && *partner != item.id()) return std::pair{item.id(), *partner};
        }
    }
    return std::nullopt;
}

// An insert inside a linked clip splits it and then, through the linked
// ripple, its partner; the editor pairs a split piece with the clip that
// starts at the cut on the partner's lane, which by then is the new clip.
// Cutting the straddling pair first, clip then partner as a razor does,
// pairs the right pieces with each other and leaves the insert nothing to
// split.
runtime::Task<Result<void>> cut_linked_straddlers(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                  edit_unit::EditUnit* unit, std::vector<utils::Uuid> lanes,
                                                  double start, bool staged) {
    const types::Time at = state::editor::round_to_ticks(start);
    const double at_sec = at.to_seconds();
    for (const utils::Uuid& lane : lanes) {
        std::optional<std::pair<utils::Uuid, utils::Uuid>> pair;
        {
            auto project = co_await state->project.project.read();
            auto index = sequence::active_sequence_index(*project);
            if (!index) co_return std::unexpected(std::move(index.error()));
            pair = linked_straddler(project->sequences[*index], lane, at_sec);
        }
        if (!pair) continue;
        for (const utils::Uuid& clip : {pair->first, pair->second}) {
            ce::EditCommand split = ce::SplitClip{clip, at};
            auto splitting = apply_one(app, state, unit, std::move(split), staged);
            Result<tools::Applied> cut = co_await std::move(splitting);
            if (!cut) co_return std::unexpected(std::move(cut.error()));
        }
    }
    co_return Result<void>{};
}

runtime::Task<Result<Placed>> place_linked(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           edit_unit::EditUnit* unit, const Gathered& g, double start, double in,
                                           double out, bool overwrite, bool staged) {
    const auto mode = overwrite ? sequence::InsertMode::Overwrite : sequence::InsertMode::Insert;
    if (!overwrite) {
        std::vector<utils::Uuid> lanes{g.track_id, *g.audio_track_id};
        auto cutting = cut_linked_straddlers(app, state, unit, std::move(lanes), start, staged);
        Result<void> cut = co_await std::move(cutting);
        if (!cut) co_return std::unexpected(std::move(cut.error()));
    }
    auto pairing = add_linked_pair(app, state, unit, g, start, in, out, mode, staged);
    Result<Placed> placed = co_await std::move(pairing);
    if (!placed || overwrite) co_return placed;
    std::vector<utils::Uuid> moved{g.track_id, *g.audio_track_id};
    auto opening = ripple_around(app, state, unit, placed->clip_id, std::move(moved), staged);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    placed->clip_count = opened->clip_count;
    co_return placed;
}

runtime::Task<Result<Placed>> place_lone(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                         edit_unit::EditUnit* unit, const Gathered& g, double start, double in,
                                         double out, bool overwrite, bool staged) {
    const auto mode = overwrite ? sequence::InsertMode::Overwrite : sequence::InsertMode::Insert;
    if (!overwrite) {
        std::vector<utils::Uuid> lanes{g.track_id};
        auto cutting = cut_linked_straddlers(app, state, unit, std::move(lanes), start, staged);
        Result<void> cut = co_await std::move(cutting);
        if (!cut) co_return std::unexpected(std::move(cut.error()));
    }
    ce::EditCommand command = add_clip(g.track_id, g.media.id, start, in, out, mode);
    auto adding = apply_one(app, state, unit, std::move(command), staged);
    auto lone = co_await std::move(adding);
    if (!lone) co_return std::unexpected(std::move(lone.error()));
    Placed placed{lone->clip_count, lone->added_clip_id, std::nullopt};
    if (overwrite) co_return placed;
    std::vector<utils::Uuid> moved{g.track_id};
    auto opening = ripple_around(app, state, unit, placed.clip_id, std::move(moved), staged);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    placed.clip_count = opened->clip_count;
    co_return placed;
}

constexpr std::string_view kPlacedLevelsBasis = "the placed range at unity clip gain, before clip effects, track and master";

}  // namespace

runtime::Task<Result<std::string>> place_from_media(platform::AppHandle& app,
                                                    std::shared_ptr<state::app::AppState> state, AddClipArgs args,
                                                    bool overwrite, bool staged) {
    // A clip before the sequence's start has nowhere to play: refused before
    // any lock, as the other placing tools refuse it.
    if (auto start = executor::check_start_sec(args.start_sec); !start) co_return std::unexpected(start.error());
    auto gathered = co_await gather(*state, args);
    if (!gathered) co_return std::unexpected(std::move(gathered.error()));
    auto range = resolve_source_range(gathered->media, gathered->fps, args.source_in_sec, args.source_out_sec);
    if (!range) co_return std::unexpected(std::move(range.error()));
    const auto [in, out] = *range;

    Result<Placed> placed = Placed{};
    if (gathered->audio_track_id || !overwrite) {
        std::string label = gathered->audio_track_id ? "Add linked clips" : "Insert clip";
        auto opening = edit_unit::EditUnit::open(state, std::move(label));
        edit_unit::EditUnit unit = co_await std::move(opening);
        if (gathered->audio_track_id) {
            auto placing = place_linked(app, state, &unit, *gathered, args.start_sec, in, out, overwrite, staged);
            placed = co_await std::move(placing);
        } else {
            auto placing = place_lone(app, state, &unit, *gathered, args.start_sec, in, out, overwrite, staged);
            placed = co_await std::move(placing);
        }
        if (!placed) {
            // A later command refused (a lane gone, a locked lane) after the
            // first landed: the call takes back what it placed.
            auto failing = unit.fail(&app, std::move(placed.error()));
            TavikError failure = co_await std::move(failing);
            co_return std::unexpected(std::move(failure));
        }
        co_await unit.close();
    } else {
        auto placing = place_lone(app, state, nullptr, *gathered, args.start_sec, in, out, overwrite, staged);
        placed = co_await std::move(placing);
    }
    if (!placed) co_return std::unexpected(std::move(placed.error()));

    nlohmann::json receipt = lone_clip_receipt(placed->clip_count, placed->clip_id);
    receipt["linked_audio_clip_id"] = id_or_null(placed->audio_clip_id);
    if (gathered->warning) {
        receipt["levels_unavailable"] = *gathered->warning;
    } else {
        const std::optional<utils::Uuid> sounding = placed->audio_clip_id ? placed->audio_clip_id : placed->clip_id;
        auto measuring = levels::measure_source(app, state, gathered->media, in, out);
        levels::SourceLevels measured = co_await std::move(measuring);
        levels::insert_levels(receipt, measured, kPlacedLevelsBasis, sounding, 0.0);
    }
    tools_graphics_preview::note_placed_reference(receipt, gathered->media.file_path);
    auto text = json::to_canonical_json(receipt);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    co_return std::move(*text);
}

runtime::Task<Result<std::string>> add_clip_from_media(platform::AppHandle& app,
                                                       std::shared_ptr<state::app::AppState> state,
                                                       AddClipArgs args, bool staged) {
    auto placing = place_from_media(app, std::move(state), std::move(args), true, staged);
    Result<std::string> placed = co_await std::move(placing);
    co_return placed;
}

runtime::Task<ToolOutcome> run_add_clip(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json(call.name + " needs an open project window"), true};
    }
    auto args = executor::read_tool_args<AddClipArgs>(call.name, call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    const bool overwrite = call.name != "insert_clip_from_media";
    auto placing = place_from_media(*call.app, std::move(call.state), std::move(*args), overwrite, call.staged_apply);
    Result<std::string> placed = co_await std::move(placing);
    co_return outcome_of(std::move(placed));
}

}  // namespace tavik::commands::agent_tools::tools_av_link

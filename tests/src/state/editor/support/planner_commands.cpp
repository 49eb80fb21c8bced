#include "src/state/editor/support/planner_commands.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sequence/tracks_delta.hpp"
#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/caption_anchor.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/pending_families.hpp"

namespace tavik::test::editor {

namespace {

namespace ce = commands::edit;
using ce::EditCommand;
using types::clip::ClipItem;

class PlannerDice {
public:
    explicit PlannerDice(std::uint64_t seed) : rng_(seed * 7919 + 17) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(between(0, static_cast<int>(from.size()) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

const utils::Uuid& unknown_id() {
    static const utils::Uuid id = *utils::Uuid::parse("0badc0de-0000-4000-8000-000000000001");
    return id;
}

std::vector<utils::Uuid> media_ids(const types::Sequence& s) {
    std::vector<utils::Uuid> out;
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.kind() == types::clip::ClipKind::Media) out.push_back(c.id());
        }
    }
    return out;
}

std::vector<utils::Uuid> other_ids(const types::Sequence& s) {
    std::vector<utils::Uuid> out;
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.kind() != types::clip::ClipKind::Media) out.push_back(c.id());
        }
    }
    return out;
}

std::vector<utils::Uuid> group_ids(const types::Sequence& s) {
    std::vector<utils::Uuid> out;
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.group_id()) out.push_back(*c.group_id());
        }
    }
    return out;
}

const ClipItem* clip_by_id(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto& t : s.tracks) {
        for (const auto& c : t.clips) {
            if (c.id() == id) return &c;
        }
    }
    return nullptr;
}

// A few clips of the sequence to paste, taken as the clipboard holds them.
std::vector<ClipItem> clipboard(const types::Sequence& s, PlannerDice& dice) {
    const auto ids = all_clip_ids(s);
    std::vector<ClipItem> out;
    if (ids.empty()) return out;
    const auto first = static_cast<std::size_t>(dice.between(0, static_cast<int>(ids.size()) - 1));
    const std::size_t count = static_cast<std::size_t>(dice.between(1, 3));
    for (std::size_t i = first; i < ids.size() && out.size() < count; ++i) out.push_back(*clip_by_id(s, ids[i]));
    // The partner of a linked clip comes along now and then.
    if (dice.chance(50)) {
        for (const auto& c : std::vector<ClipItem>(out)) {
            const auto* m = c.get_if<types::clip::Clip>();
            if (m && m->linked_clip_id) {
                if (const auto* p = clip_by_id(s, *m->linked_clip_id)) out.push_back(*p);
            }
        }
    }
    return out;
}

// Where two JSON texts part, with some context either side, for failure
// messages that fit on a screen.
std::string where_they_differ(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const std::size_t from = i > 160 ? i - 160 : 0;
    return "\n  got:      ..." + a.substr(from, 320) + "\n  expected: ..." + b.substr(from, 320);
}

std::string dice_text(PlannerDice& dice, const char* stem) {
    return std::string(stem) + std::to_string(dice.between(0, 99));
}

}  // namespace

types::Sequence with_markers(types::Sequence sequence, std::uint64_t seed) {
    PlannerDice dice(seed + 1);
    const int count = dice.between(0, 4);
    double t = 0;
    for (int i = 0; i < count; ++i) {
        t += dice.between(1, 40) * 0.25;
        types::Marker m;
        m.id = utils::Uuid::v5(sequence.id, "marker-" + std::to_string(i));
        m.time_secs = t;
        m.name = "M" + std::to_string(i);
        m.color = dice.chance(50) ? "#ff0000" : "#00ff00";
        if (dice.chance(50)) m.comment = "note " + std::to_string(i);
        if (dice.chance(30)) m.duration_secs = 0.5 * dice.between(0, 4);
        sequence.markers.push_back(std::move(m));
    }
    return sequence;
}

std::vector<EditCommand> planner_commands(const types::Sequence& s, std::uint64_t seed) {
    PlannerDice dice(seed);
    std::vector<EditCommand> out;
    const auto media = media_ids(s);
    const auto others = other_ids(s);
    const auto all = all_clip_ids(s);
    std::vector<utils::Uuid> tracks;
    for (const auto& t : s.tracks) tracks.push_back(t.id);
    const auto track = [&] { return dice.chance(90) ? dice.pick(tracks) : unknown_id(); };
    const auto some_clip = [&](const std::vector<utils::Uuid>& from) {
        return from.empty() || dice.chance(10) ? unknown_id() : dice.pick(from);
    };
    const auto at = [&] { return types::Time::from_rational(dice.between(0, 600), 100); };

    // Paste.
    for (int i = 0; i < 3; ++i) {
        auto clips = clipboard(s, dice);
        std::optional<std::vector<utils::Uuid>> ids;
        if (dice.chance(50)) {
            ids.emplace();
            // All or none: the ids of a shorter list's other copies are
            // random and are not written back for a replay.
            const int n = dice.chance(30) ? 0 : static_cast<int>(clips.size());
            for (int k = 0; k < n; ++k) ids->push_back(utils::Uuid::v5(s.id, "paste-" + std::to_string(seed) + "-" + std::to_string(i * 10 + k)));
        }
        if (i == 1) {
            out.emplace_back(ce::PasteInsert{track(), at(), ids, clips});
        } else {
            out.emplace_back(ce::PasteClips{track(), at(), ids, clips});
        }
    }
    out.emplace_back(ce::PasteInsert{track(), at(), std::nullopt, {}});
    {
        std::vector<utils::Uuid> targets;
        for (int n = dice.between(1, 3); n > 0; --n) targets.push_back(some_clip(media));
        if (!others.empty() && dice.chance(20)) targets.push_back(dice.pick(others));
        out.emplace_back(ce::PasteAttributes{some_clip(media), targets});
    }

    // Linking.
    out.emplace_back(ce::LinkClips{some_clip(media), some_clip(media)});
    out.emplace_back(ce::LinkClips{some_clip(media), others.empty() ? some_clip(media) : dice.pick(others)});
    for (int i = 0; i < 2; ++i) out.emplace_back(ce::UnlinkClip{some_clip(all)});

    // Grouping.
    {
        std::vector<utils::Uuid> ids;
        for (int n = dice.between(1, 4); n > 0; --n) ids.push_back(some_clip(all));
        std::optional<utils::Uuid> group;
        const auto existing = group_ids(s);
        if (!existing.empty() && dice.chance(30)) {
            group = dice.pick(existing);
        } else if (dice.chance(50)) {
            group = utils::Uuid::v5(s.id, "group-" + std::to_string(seed));
        }
        out.emplace_back(ce::GroupClips{ids, group});
        const auto groups = group_ids(s);
        out.emplace_back(ce::UngroupClips{groups.empty() || dice.chance(20) ? unknown_id() : dice.pick(groups)});
    }

    // Replace.
    out.emplace_back(ce::ReplaceClipMedia{some_clip(all), utils::Uuid::v5(s.id, "media"), at()});

    // Markers.
    std::vector<utils::Uuid> markers;
    for (const auto& m : s.markers) markers.push_back(m.id);
    const auto marker = [&] { return markers.empty() || dice.chance(15) ? unknown_id() : dice.pick(markers); };
    const auto marker_time = [&] { return dice.between(0, 4000) / 100.0 + 0.001; };
    std::optional<double> duration;
    if (dice.chance(40)) duration = 1.5;
    std::optional<utils::Uuid> marker_id;
    if (dice.chance(50)) marker_id = utils::Uuid::v5(s.id, "new-marker");
    out.emplace_back(ce::AddMarker{marker_time(), dice_text(dice, "Marker "), "#4E6AE6", duration, marker_id});
    out.emplace_back(ce::RemoveMarker{marker()});
    {
        types::Marker restored;
        restored.id = utils::Uuid::v5(s.id, "restored-marker");
        restored.time_secs = marker_time();
        restored.name = "restored";
        restored.color = "#123456";
        restored.comment = "kept";
        restored.duration_secs = 2;
        out.emplace_back(ce::RestoreMarker{restored});
    }
    out.emplace_back(ce::MoveMarker{marker(), marker_time()});
    out.emplace_back(ce::RenameMarker{marker(), dice_text(dice, "Renamed ")});
    out.emplace_back(ce::UpdateMarkerColor{marker(), "#abcdef"});
    std::optional<std::string> comment;
    if (dice.chance(50)) comment = dice_text(dice, "comment ");
    out.emplace_back(ce::UpdateMarkerComment{marker(), comment});

    // Sequence.
    {
        ce::SetSequenceSettings settings;
        if (dice.chance(50)) settings.width = 1280;
        if (dice.chance(50)) settings.height = 720;
        if (dice.chance(50)) settings.fps = dice.chance(50) ? 50.0 : 23.976;
        if (dice.chance(30)) settings.color = types::SequenceColorSettings{};
        // An unset `audio_time_units` comes back from the undo as false (the
        // same setting, another JSON text), so it is only changed where set.
        if (s.audio_time_units && dice.chance(50)) settings.audio_time_units = dice.chance(50);
        out.emplace_back(settings);
    }
    out.emplace_back(ce::BeginGroup{"Group"});
    out.emplace_back(ce::EndGroup{});
    out.emplace_back(ce::NestClips{all.empty() ? std::vector<utils::Uuid>{} : std::vector{all.front()}, "Nested"});
    return out;
}

LawOutcome check_edit_laws(const types::Sequence& start, const EditCommand& command) {
    using state::editor::SequenceEditor;
    LawOutcome outcome;
    // Every successful edit re-derives the times of cues linked to clips;
    // the start is taken as that re-derivation leaves it, so that an undo
    // can be compared with it.
    types::Sequence sequence = start;
    state::editor::caption_anchor::sync_linked_caption_cues(sequence);
    const std::string before = json_text(sequence);

    types::Sequence edited = sequence;
    auto inverse = SequenceEditor::apply(edited, command);
    if (!inverse) {
        const std::string now = json_text(edited);
        EXPECT_TRUE(now == before) << "refused with " << inverse.error().to_string() << where_they_differ(now, before);
        return outcome;
    }
    outcome.applied = true;
    const std::string after = json_text(edited);

    // Replaying the recorded command, with the ids it generated written
    // back, lands on the same sequence.
    EditCommand recorded = command;
    commands::sequence::record_replay_ids(recorded, inverse->empty() ? nullptr : &inverse->front());
    types::Sequence replayed = sequence;
    auto again = SequenceEditor::apply(replayed, recorded);
    EXPECT_TRUE(again.has_value()) << (again ? "" : again.error().to_string());
    const std::string replay_text = json_text(replayed);
    EXPECT_TRUE(replay_text == after) << "replay" << where_they_differ(replay_text, after);

    for (const auto& step : *inverse) {
        if (state::editor::is_pending_family(ce::family_of(step))) return outcome;
    }
    types::Sequence undone = edited;
    for (std::size_t i = 0; i < inverse->size(); ++i) {
        auto r = SequenceEditor::apply(undone, (*inverse)[i]);
        EXPECT_TRUE(r.has_value()) << "inverse step " << i << " (" << ce::kind_name((*inverse)[i])
                                   << "): " << (r ? "" : r.error().to_string());
        if (!r) return outcome;
    }
    const std::string undone_text = json_text(undone);
    EXPECT_TRUE(undone_text == before) << "undo" << where_they_differ(undone_text, before);
    outcome.round_tripped = true;
    return outcome;
}

}  // namespace tavik::test::editor

// The cost of one timeline edit as the edit transaction runs it (the tracks
// delta begun, the editor's apply with its all-or-nothing copy, the delta
// finished) on a 10,000-clip, 8-track sequence, against one deep copy of the
// sequence: the naive way to find what an edit changed.
//
// Until the clip handlers land, the editor's own MoveClip and AddClip are
// refused by their stand-ins, so the "editor" rows measure the refusal path
// (snapping, the copy taken before the handler, the delta begun and
// dropped). The "standin" rows run the same stages with small handlers that
// really move and insert, so that the success path (the copy, the handler,
// the delta finished) is measured today; "delta_only" leaves the editor out.

#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

#include "commands/edit/edit_command_kinds.hpp"
#include "commands/sequence/tracks_delta.hpp"
#include "ratio_report.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/sequence_ops.hpp"

namespace {

namespace ce = tavik::commands::edit;
namespace cs = tavik::commands::sequence;
namespace ed = tavik::state::editor;
namespace types = tavik::types;
using tavik::utils::Uuid;
using types::Time;

constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 1250;  // 10,000 clips
constexpr double kFps = 25;

Time seconds(int s) { return Time::from_rational(s, 1); }

// Four video tracks over four audio tracks; the clips of the first video
// track are linked to those of the first audio track. Clips are 2 s long
// with 1 s gaps.
const types::Sequence& big_sequence() {
    static const types::Sequence sequence = [] {
        types::Sequence s;
        s.id = Uuid::v4();
        s.name = "Bench";
        s.fps = kFps;
        s.sample_rate = 48000;
        for (int t = 0; t < kTracks; ++t) {
            types::Track track;
            track.id = Uuid::v4();
            track.name = (t < 4 ? "V" : "A") + std::to_string(t % 4 + 1);
            track.track_type = t < 4 ? types::TrackType::Video : types::TrackType::Audio;
            for (int i = 0; i < kClipsPerTrack; ++i) {
                types::clip::Clip c;
                c.id = Uuid::v4();
                c.media_ref = Uuid::v4();
                c.track_id = track.id;
                c.timeline_in = seconds(3 * i);
                c.timeline_out = seconds(3 * i + 2);
                c.source_out = seconds(2);
                c.speed = types::Static<double>{1.0};
                c.opacity = types::Static<double>{1.0};
                c.audio_volume = types::Static<double>{1.0};
                track.clips.emplace_back(std::move(c));
            }
            s.tracks.push_back(std::move(track));
        }
        for (int i = 0; i < kClipsPerTrack; ++i) {
            auto* v = s.tracks[0].clips[i].get_if<types::clip::Clip>();
            auto* a = s.tracks[4].clips[i].get_if<types::clip::Clip>();
            v->linked_clip_id = a->id;
            a->linked_clip_id = v->id;
            v->is_linked = a->is_linked = true;
        }
        return s;
    }();
    return sequence;
}

// The last clip of the third video track moves 10 s later and back.
ce::MoveClip move_command(const types::Sequence& s, bool out) {
    const auto& track = s.tracks[2];
    const auto& last = track.clips.back();
    const Time home = seconds(3 * (kClipsPerTrack - 1));
    return ce::MoveClip{last.id(), track.id, out ? home + seconds(10) : home};
}

// A clip inserted in the middle of the second video track.
ce::AddClip add_command(const types::Sequence& s, const Uuid& id) {
    return ce::AddClip{
        s.tracks[1].id,         Uuid::v4(), seconds(3 * kClipsPerTrack / 2), seconds(0), seconds(2),
        cs::InsertMode::Insert, id};
}

// ---- stand-in handlers: the success path of the two commands ----------------

ed::EditOutcome standin_move(types::Sequence& s, const ce::EditCommand& command) {
    const auto* move = std::get_if<ce::MoveClip>(&command);
    if (move == nullptr) return ed::rejected("stand-in moves only");
    const auto at = ed::find_clip(s, move->clip_id);
    if (!at) return ed::rejected(ed::clip_not_found(move->clip_id));
    auto& clips = s.tracks[at->track].clips;
    const Time old_in = clips[at->clip].timeline_in();
    const Time length = clips[at->clip].timeline_out() - old_in;
    if (!ed::validate_no_overlap(clips, move->target_timeline_in, move->target_timeline_in + length,
                                 move->clip_id)) {
        return ed::rejected("move_overlap: stand-in");
    }
    clips[at->clip].set_timeline_in(move->target_timeline_in);
    clips[at->clip].set_timeline_out(move->target_timeline_in + length);
    ed::sort_clips(clips);
    return ed::InverseList{ce::MoveClip{move->clip_id, s.tracks[at->track].id, old_in}};
}

ed::EditOutcome standin_add_insert(types::Sequence& s, const ce::EditCommand& command) {
    const auto* add = std::get_if<ce::AddClip>(&command);
    if (add == nullptr) return ed::rejected("stand-in adds only");
    const auto t = ed::find_track(s, add->track_id);
    if (!t) return ed::rejected(ed::track_not_found(add->track_id));
    auto& clips = s.tracks[*t].clips;
    const Time length = add->source_out - add->source_in;
    // Insert: every clip at or after the point moves later by the length.
    for (auto& c : clips) {
        if (c.timeline_in() >= add->timeline_in) {
            c.set_timeline_in(c.timeline_in() + length);
            c.set_timeline_out(c.timeline_out() + length);
        }
    }
    types::clip::Clip c;
    c.id = add->clip_id ? *add->clip_id : Uuid::v4();
    c.media_ref = add->media_ref;
    c.track_id = add->track_id;
    c.timeline_in = add->timeline_in;
    c.timeline_out = add->timeline_in + length;
    c.source_in = add->source_in;
    c.source_out = add->source_out;
    const Uuid id = c.id;
    clips.emplace_back(std::move(c));
    ed::sort_clips(clips);
    return ed::InverseList{ce::RemoveClips{{id}, true}};
}

ed::FamilyHandlers standin_handlers() {
    ed::FamilyHandlers h = ed::SequenceEditor::handlers();
    h[static_cast<std::size_t>(ce::EditFamily::Clip)] = [](types::Sequence& s, const ce::EditCommand& c) {
        return std::holds_alternative<ce::MoveClip>(c) ? standin_move(s, c) : standin_add_insert(s, c);
    };
    return h;
}

// One edit as the transaction runs it; true when it succeeded.
bool transaction(const ed::FamilyHandlers& handlers, types::Sequence& s, const ce::EditCommand& command) {
    auto tracker = cs::DeltaTracker::begin(s, command);
    auto inverse = ed::SequenceEditor::apply_with(handlers, s, command);
    if (!inverse) return false;
    ++s.version;
    auto delta = std::move(tracker).finish(s, *inverse);
    benchmark::DoNotOptimize(delta);
    return true;
}

void deep_copy(benchmark::State& state) {
    const auto& s = big_sequence();
    for (auto _ : state) {
        types::Sequence copy = s;
        benchmark::DoNotOptimize(copy);
    }
}

void move_clip(benchmark::State& state, const ed::FamilyHandlers& handlers) {
    types::Sequence s = big_sequence();
    bool out = true;
    for (auto _ : state) {
        if (transaction(handlers, s, move_command(s, out))) out = !out;
    }
}

void add_clip_insert(benchmark::State& state, const ed::FamilyHandlers& handlers) {
    types::Sequence s = big_sequence();
    const types::Track original = s.tracks[1];
    const Uuid id = Uuid::v4();
    for (auto _ : state) {
        if (transaction(handlers, s, add_command(s, id))) {
            state.PauseTiming();
            s.tracks[1] = original;
            state.ResumeTiming();
        }
    }
}

void move_clip_editor(benchmark::State& state) { move_clip(state, ed::SequenceEditor::handlers()); }
void move_clip_standin(benchmark::State& state) { move_clip(state, standin_handlers()); }
void add_clip_insert_editor(benchmark::State& state) {
    add_clip_insert(state, ed::SequenceEditor::handlers());
}
void add_clip_insert_standin(benchmark::State& state) { add_clip_insert(state, standin_handlers()); }

// The tracker alone around the stand-in move, without the editor's copy.
void move_clip_delta_only(benchmark::State& state) {
    types::Sequence s = big_sequence();
    bool out = true;
    for (auto _ : state) {
        const ce::EditCommand command = move_command(s, out);
        auto tracker = cs::DeltaTracker::begin(s, command);
        auto inverse = standin_move(s, command);
        ++s.version;
        auto delta = std::move(tracker).finish(s, *inverse);
        benchmark::DoNotOptimize(delta);
        out = !out;
    }
}

BENCHMARK(deep_copy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(move_clip_editor)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(move_clip_standin)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(move_clip_delta_only)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(add_clip_insert_editor)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(add_clip_insert_standin)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"move_clip_editor", "deep_copy", "MoveClip apply+delta (editor) / deep copy, 10k clips"},
         {"move_clip_standin", "deep_copy", "MoveClip apply+delta (stand-in handler) / deep copy, 10k clips"},
         {"move_clip_delta_only", "deep_copy", "MoveClip delta without the editor's copy / deep copy"},
         {"add_clip_insert_editor", "deep_copy",
          "AddClip Insert apply+delta (editor) / deep copy, 10k clips"},
         {"add_clip_insert_standin", "deep_copy",
          "AddClip Insert apply+delta (stand-in handler) / deep copy, 10k clips"}});
}

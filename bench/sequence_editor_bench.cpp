// The cost of one timeline edit as the edit transaction runs it (the tracks
// delta begun, the editor's apply with its all-or-nothing copy, the delta
// finished) on a 10,000-clip, 8-track sequence, against one deep copy of the
// sequence: the naive way to find what an edit changed.
//
// "delta_only" runs the clip family's handler with the tracker but without
// the editor's stages (snapping, validation, the all-or-nothing copy), so
// the difference to the "editor" row is what those stages cost.

#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

#include "edit/edit_command_kinds.hpp"
#include "sequence/tracks_delta.hpp"
#include "ratio_report.hpp"
#include "state/editor/dispatch.hpp"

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

// One edit as the transaction runs it; true when it succeeded.
bool transaction(types::Sequence& s, const ce::EditCommand& command) {
    auto tracker = cs::DeltaTracker::begin(s, command);
    auto inverse = ed::SequenceEditor::apply(s, command);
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

void move_clip_editor(benchmark::State& state) {
    types::Sequence s = big_sequence();
    bool out = true;
    for (auto _ : state) {
        if (transaction(s, move_command(s, out))) out = !out;
    }
}

void add_clip_insert_editor(benchmark::State& state) {
    types::Sequence s = big_sequence();
    const types::Track original = s.tracks[1];
    const Uuid id = Uuid::v4();
    for (auto _ : state) {
        if (transaction(s, add_command(s, id))) {
            state.PauseTiming();
            s.tracks[1] = original;
            state.ResumeTiming();
        }
    }
}

// The tracker around the clip family's own handler, without the editor's stages.
void move_clip_delta_only(benchmark::State& state) {
    const ed::FamilyHandler clip_handler =
        ed::SequenceEditor::handlers()[static_cast<std::size_t>(ce::EditFamily::Clip)];
    types::Sequence s = big_sequence();
    bool out = true;
    for (auto _ : state) {
        const ce::EditCommand command = move_command(s, out);
        auto tracker = cs::DeltaTracker::begin(s, command);
        auto inverse = clip_handler(s, command);
        ++s.version;
        auto delta = std::move(tracker).finish(s, *inverse);
        benchmark::DoNotOptimize(delta);
        out = !out;
    }
}

BENCHMARK(deep_copy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(move_clip_editor)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(move_clip_delta_only)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(add_clip_insert_editor)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"move_clip_editor", "deep_copy", "MoveClip apply+delta (editor) / deep copy, 10k clips"},
         {"move_clip_delta_only", "deep_copy", "MoveClip delta without the editor's copy / deep copy"},
         {"add_clip_insert_editor", "deep_copy",
          "AddClip Insert apply+delta (editor) / deep copy, 10k clips"}});
}

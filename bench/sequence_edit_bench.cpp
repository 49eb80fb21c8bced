// One transient `edit_sequence` step (a drag frame: both locks, the tracks
// delta, the editor, the journal's preview, the answer's delta, the version
// bump and the dirty mark) on a 10,000-clip sequence, against the sequence
// editor's apply alone on the same sequence: what the transaction adds
// around the edit itself. Both are also set against one deep copy of the
// sequence's tracks, the cost an edit that touches one track should stay
// well under, and against a deep copy of the one track the move touches,
// the cost it should stay about within.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "edit/edit_command_kinds.hpp"
#include "commands/sequence/edit_sequence_body.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/dispatch.hpp"
#include "state/project_sessions.hpp"

namespace {

namespace ce = tavik::commands::edit;
namespace cs = tavik::commands::sequence;
namespace types = tavik::types;
using tavik::utils::Uuid;
using types::Time;

constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 1250;  // 10,000 clips

Time seconds(int s) { return Time::from_rational(s, 1); }

types::Sequence big_sequence() {
    types::Sequence s;
    s.id = Uuid::v4();
    s.name = "Bench";
    s.fps = 25;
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
    return s;
}

// The last clip of the third video track, 10 s later or back home.
ce::EditCommand move(const types::Sequence& s, bool out) {
    const auto& track = s.tracks[2];
    const Time home = seconds(3 * (kClipsPerTrack - 1));
    return ce::MoveClip{track.clips.back().id(), track.id, out ? home + seconds(10) : home};
}

std::shared_ptr<tavik::state::ProjectSession> session_with(const types::Sequence& sequence) {
    using namespace tavik::state::app;
    auto cache = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
        std::in_place, "mlt frame cache", std::filesystem::path{}, MLT_FRAME_CACHE_MEMORY_BUDGET,
        MLT_FRAME_CACHE_DISK_BUDGET);
    types::ProjectState project;
    project.sequences = {sequence};
    project.active_sequence_id = sequence.id;
    return std::make_shared<tavik::state::ProjectSession>(
        std::make_shared<AppState>(std::move(project), DEFAULT_UNDO_LIMIT, std::move(cache)));
}

// The moved clip's track, after one step from the original sequence: what
// both sides must agree on before either is timed.
const types::Track& moved_track(const types::Sequence& s) { return s.tracks[2]; }

tavik::runtime::Task<types::Track> track_in_session(std::shared_ptr<tavik::state::ProjectSession> session) {
    auto reading = session->state().project.project.read();
    auto project = co_await std::move(reading);
    co_return moved_track(project->sequences.front());
}

// One step out on each side from the same sequence gives the same track, or
// the process ends: a refused or no-op edit must not be timed.
void check_same_result() {
    static const bool checked = [] {
        types::Sequence edited = big_sequence();
        const types::Sequence original = edited;
        auto inverse = tavik::state::editor::SequenceEditor::apply(edited, move(original, true));
        auto session = session_with(original);
        const tavik::log::Span span(tavik::log::Level::trace, "bench", "edit_sequence", {});
        cs::EditRequest request{session, move(original, true), true, true, std::nullopt};
        auto result = tavik::runtime::block_on(cs::run_edit_sequence(std::move(request), span));
        const types::Track after = tavik::runtime::block_on(track_in_session(session));
        if (!inverse || inverse->empty() || !result || !result->success || !result->delta ||
            moved_track(edited) == moved_track(original) || !(after == moved_track(edited))) {
            std::fprintf(stderr, "the editor and the transaction do not make the same move\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void editor_apply(benchmark::State& state) {
    check_same_result();
    types::Sequence s = big_sequence();
    bool out = true;
    for (auto _ : state) {
        auto inverse = tavik::state::editor::SequenceEditor::apply(s, move(s, out));
        if (!inverse) state.SkipWithError(inverse.error().to_string().c_str());
        benchmark::DoNotOptimize(inverse);
        out = !out;
    }
}

void edit_sequence_transient(benchmark::State& state) {
    check_same_result();
    const types::Sequence s = big_sequence();
    auto session = session_with(s);
    const tavik::log::Span span(tavik::log::Level::trace, "bench", "edit_sequence", {});
    bool out = true;
    for (auto _ : state) {
        cs::EditRequest request{session, move(s, out), true, true, std::nullopt};
        auto result = tavik::runtime::block_on(cs::run_edit_sequence(std::move(request), span));
        if (!result || !result->success) {
            state.SkipWithError(result ? "the edit was refused" : result.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
        out = !out;
    }
}

// The tracks copied whole: what a snapshot of the sequence per edit costs.
void deep_copy_tracks(benchmark::State& state) {
    const types::Sequence s = big_sequence();
    for (auto _ : state) {
        std::vector<types::Track> copy = s.tracks;
        if (copy.size() != s.tracks.size() || copy.back().clips.size() != s.tracks.back().clips.size()) {
            state.SkipWithError("the copy is not whole");
            break;
        }
        benchmark::DoNotOptimize(copy);
    }
}

// The moved clip's track copied: what a snapshot of the edit's own track
// costs.
void deep_copy_one_track(benchmark::State& state) {
    const types::Sequence s = big_sequence();
    for (auto _ : state) {
        types::Track copy = moved_track(s);
        if (copy.clips.size() != moved_track(s).clips.size()) {
            state.SkipWithError("the copy is not whole");
            break;
        }
        benchmark::DoNotOptimize(copy);
    }
}

}  // namespace

BENCHMARK(editor_apply)->Unit(benchmark::kMicrosecond);
BENCHMARK(edit_sequence_transient)->Unit(benchmark::kMicrosecond);
BENCHMARK(deep_copy_tracks)->Unit(benchmark::kMicrosecond);
BENCHMARK(deep_copy_one_track)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"edit_sequence_transient", "editor_apply", "transient edit_sequence step / editor apply"},
         {"edit_sequence_transient", "deep_copy_tracks", "transient edit_sequence step / deep copy of the tracks"},
         {"editor_apply", "deep_copy_tracks", "editor apply / deep copy of the tracks"},
         {"edit_sequence_transient", "deep_copy_one_track",
          "transient edit_sequence step / deep copy of the moved clip's track"},
         {"editor_apply", "deep_copy_one_track", "editor apply / deep copy of the moved clip's track"}});
}

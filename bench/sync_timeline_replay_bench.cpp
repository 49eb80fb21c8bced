// Replaying 1,000 timeline edits onto the portable document of a 10,000-clip
// project (decoding its sequences, applying each edit, writing them back)
// against applying the same edits to the project's sequences through the
// sequence editor directly. Target: at most 1.3 times the direct cost.
//
// Each run checks that the replayed sequences equal the directly edited
// ones.

#include <benchmark/benchmark.h>

#include "generated_workspace.hpp"
#include "edit/edit_command.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_replay.hpp"
#include "state/conditional_change.hpp"
#include "state/editor/dispatch.hpp"
#include "utils/json/value.hpp"

namespace {

using Json = nlohmann::json;
namespace replay = tavik::commands::project::project_sync_timeline_replay;
namespace document = tavik::commands::project::project_sync_timeline_document;

constexpr int kEdits = 1000;

struct ReplayFixture {
    tavik::types::ProjectState project;
    Json portable;
    std::vector<tavik::state::TimelineEdit> edits;
};

const ReplayFixture& fixture() {
    static const ReplayFixture f = [] {
        ReplayFixture out;
        out.project = tavik_bench::generated_project("/bench/film", tavik_bench::kSmall);
        out.portable = *document::portable_timeline_document(out.project);
        // Opacity, volume and moves spread over every sequence's clips.
        for (int n = 0; n < kEdits; ++n) {
            const auto& sequence = out.project.sequences[static_cast<std::size_t>(n) % out.project.sequences.size()];
            const auto& track = sequence.tracks[static_cast<std::size_t>(n / 10) % sequence.tracks.size()];
            const auto& clip = track.clips[static_cast<std::size_t>(n * 7) % track.clips.size()];
            Json command;
            if (n % 3 == 2) {
                command = {{"type", "SetClipVolume"},
                           {"clip_id", clip.id().to_string()},
                           {"value", {{"type", "static"}, {"value", 0.5 + n % 5 * 0.1}}}};
            } else {
                command = {{"type", "SetClipOpacity"},
                           {"clip_id", clip.id().to_string()},
                           {"value", {{"type", "static"}, {"value", 0.25 + n % 4 * 0.125}}}};
            }
            auto read = tavik::commands::edit::read_edit_command(command);
            if (!read) std::abort();
            out.edits.push_back({tavik::utils::Uuid::v4(), sequence.id,
                                 tavik::state::TimelineAction(tavik::state::timeline_action::Edit{std::move(*read)})});
        }
        return out;
    }();
    return f;
}

std::vector<tavik::types::Sequence> apply_directly(const ReplayFixture& f) {
    std::vector<tavik::types::Sequence> sequences = f.project.sequences;
    for (const auto& edit : f.edits) {
        for (auto& sequence : sequences) {
            if (sequence.id != edit.sequence_id) continue;
            const auto& command = *std::get<tavik::state::timeline_action::Edit>(edit.action).command;
            if (!tavik::state::editor::SequenceEditor::apply(sequence, command)) std::abort();
            break;
        }
    }
    return sequences;
}

void BM_SequenceEditorDirect(benchmark::State& state) {
    const ReplayFixture& f = fixture();
    for (auto _ : state) {
        auto sequences = apply_directly(f);
        benchmark::DoNotOptimize(sequences.data());
    }
}

void BM_ReplayOnPortableDocument(benchmark::State& state) {
    const ReplayFixture& f = fixture();
    const Json expected = *tavik::json::to_value(apply_directly(f));
    bool checked = false;
    for (auto _ : state) {
        auto replayed = replay::replay(f.portable, f.edits);
        if (!replayed) {
            state.SkipWithError(replayed.error().to_string().c_str());
            return;
        }
        if (!checked) {
            if (!tavik::state::json_equal(replayed->at("timeline").at("sequences"), expected)) {
                state.SkipWithError("replayed sequences differ from the editor's");
                return;
            }
            checked = true;
        }
        benchmark::DoNotOptimize(replayed->size());
    }
}

// Where the replay's own time goes: the document's sequences decoded and
// written back, and the copy of the document it answers.
void BM_DocumentSequencesRoundTrip(benchmark::State& state) {
    const ReplayFixture& f = fixture();
    for (auto _ : state) {
        auto project = replay::replay_project(f.portable);
        auto written = tavik::json::to_value(project->sequences);
        benchmark::DoNotOptimize(written->size());
    }
}

void BM_DocumentCopy(benchmark::State& state) {
    const ReplayFixture& f = fixture();
    for (auto _ : state) {
        Json copy = f.portable;
        benchmark::DoNotOptimize(copy.size());
    }
}

BENCHMARK(BM_DocumentSequencesRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DocumentCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SequenceEditorDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReplayOnPortableDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// Whole-state undo entries: the memory of 100 nesting-style snapshot steps
// held by the undo stack (unchanged sequences and media shared) against 100
// plain project copies, and the rebase of one snapshot step against one JSON
// write of the project.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "sequence/undo/rebase.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "utils/json/json.hpp"

namespace {

using namespace tavik;
namespace ua = state::undo_action;

utils::Uuid uid(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[13] = static_cast<std::uint8_t>(n >> 16);
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

types::ProjectState project() {
    types::ProjectState p;
    int next = 1;
    for (int m = 0; m < 200; ++m) {
        types::MediaItem item;
        item.id = uid(next++);
        item.file_path = "/media/clip_" + std::to_string(m) + ".mov";
        item.file_name = "clip_" + std::to_string(m) + ".mov";
        p.media_items.push_back(item);
    }
    for (int s = 0; s < 20; ++s) {
        types::Sequence seq;
        seq.id = uid(next++);
        seq.name = "Sequence " + std::to_string(s);
        seq.fps = 25;
        for (int t = 0; t < 4; ++t) {
            types::Track track;
            track.id = uid(next++);
            for (int c = 0; c < 40; ++c) {
                types::clip::Clip clip;
                clip.id = uid(next++);
                clip.track_id = track.id;
                clip.media_ref = p.media_items[static_cast<std::size_t>(c)].id;
                clip.timeline_in = types::Time::from_rational(c * 2, 1);
                clip.timeline_out = types::Time::from_rational(c * 2 + 1, 1);
                clip.speed = types::Static<double>{1.0};
                clip.opacity = types::Static<double>{1.0};
                clip.audio_volume = types::Static<double>{1.0};
                track.clips.emplace_back(clip);
            }
            seq.tracks.push_back(std::move(track));
        }
        p.sequences.push_back(std::move(seq));
    }
    p.active_sequence_id = p.sequences.front().id;
    return p;
}

// One nesting-like step: a clip leaves a sequence and a small child appears.
void nest_step(types::ProjectState& p, int step) {
    auto& s = p.sequences[static_cast<std::size_t>(step) % 20];
    if (!s.tracks[0].clips.empty()) s.tracks[0].clips.pop_back();
    types::Sequence child;
    child.id = uid(900000 + step);
    child.name = "Nested " + std::to_string(step);
    p.sequences.push_back(std::move(child));
}

std::size_t in_use() { return mallinfo2().uordblks; }

void BM_SnapshotEntriesMemory(benchmark::State& bench) {
    double shared_bytes = 0;
    double copied_bytes = 0;
    for (auto _ : bench) {
        {
            types::ProjectState p = project();
            const std::size_t base = in_use();
            state::UndoStack stack(100);
            for (int i = 0; i < 100; ++i) {
                auto before = stack.snapshot(p);
                nest_step(p, i);
                auto after = stack.snapshot(p);
                stack.push("Nest Clips", {ua::ReplaceProjectState{std::move(after)}},
                           {ua::ReplaceProjectState{std::move(before)}});
            }
            shared_bytes = static_cast<double>(in_use() - base);
        }
        {
            types::ProjectState p = project();
            const std::size_t base = in_use();
            std::vector<std::pair<types::ProjectState, types::ProjectState>> copies;
            for (int i = 0; i < 100; ++i) {
                types::ProjectState before = p;
                nest_step(p, i);
                copies.emplace_back(std::move(before), p);
            }
            copied_bytes = static_cast<double>(in_use() - base);
            benchmark::DoNotOptimize(copies);
        }
    }
    bench.counters["shared_MiB"] = shared_bytes / (1 << 20);
    bench.counters["copies_MiB"] = copied_bytes / (1 << 20);
    bench.counters["copies_per_shared"] = copied_bytes / shared_bytes;
}
BENCHMARK(BM_SnapshotEntriesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PrepareSnapshotStepAgainstJsonWrite(benchmark::State& bench) {
    types::ProjectState p = project();
    const auto before = state::ProjectSnapshot::capture(p);
    nest_step(p, 0);
    const auto after = state::ProjectSnapshot::capture(p);
    const state::UndoActions undo{ua::ReplaceProjectState{before}};
    const state::UndoActions redo{ua::ReplaceProjectState{after}};
    double prepare_ns = 0;
    double write_ns = 0;
    std::int64_t rounds = 0;
    for (auto _ : bench) {
        auto t0 = std::chrono::steady_clock::now();
        auto prepared = commands::sequence_undo::rebase::prepare_history(p, undo, redo);
        auto t1 = std::chrono::steady_clock::now();
        auto text = json::to_text(p);
        auto t2 = std::chrono::steady_clock::now();
        if (!prepared || !text) bench.SkipWithError("prepare or write failed");
        benchmark::DoNotOptimize(prepared);
        benchmark::DoNotOptimize(text);
        prepare_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        write_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++rounds;
    }
    bench.counters["prepare_per_json_write"] = prepare_ns / write_ns;
    bench.counters["prepare_ms"] = prepare_ns / static_cast<double>(rounds) / 1e6;
}
BENCHMARK(BM_PrepareSnapshotStepAgainstJsonWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

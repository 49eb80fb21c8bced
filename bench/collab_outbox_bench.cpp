// The durable collaboration outbox stores its whole queue, synced, on every
// push. Measured: one push into a queue of 1,000 operations of 10 KB,
// against one crash-safe write of the same queue's bytes (the floor a push
// cannot go below), and the push into a queue ten times as long (it grows
// with the queue, as every push rewrites it).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ratio_report.hpp"
#include "server/collab_outbox.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::server::collab::outbox::Outbox;

constexpr std::size_t kOpBytes = 10 * 1024;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-outbox-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string op(std::size_t n) {
    nlohmann::json frame = {{"type", "doc.seed"}, {"commit_id", "c" + std::to_string(n)}, {"state", ""}};
    const std::size_t bare = frame.dump().size();
    frame["state"] = std::string(kOpBytes > bare ? kOpBytes - bare : 0, 's');
    return frame.dump();
}

// A stored queue of `count` operations, written once and opened as after a
// restart (filling it by pushes would rewrite it `count` times).
Outbox filled(const fs::path& path, std::size_t count) {
    nlohmann::json ops = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        ops.push_back({{"id", i}, {"text", op(i)}, {"commit_id", "c" + std::to_string(i)}, {"sent", false}});
    }
    const nlohmann::json file = {{"ops", ops}, {"next_id", count}, {"coalesced_revisions", 0}, {"send_failures", 0}};
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file.dump();
    return Outbox::open(path);
}

// Push one more, then (untimed) acknowledge it, so the queue keeps its length.
void push_into(benchmark::State& state, std::size_t count) {
    const fs::path path = scratch_dir() / ("queue-" + std::to_string(count) + ".json");
    Outbox box = filled(path, count);
    std::size_t next = count;
    for (auto _ : state) {
        box.push(op(next), false);
        state.PauseTiming();
        box.acknowledge("c" + std::to_string(next));
        ++next;
        state.ResumeTiming();
    }
    if (box.persistence_failed()) state.SkipWithError("the outbox could not store its queue");
}

void BM_OutboxPush1000(benchmark::State& state) { push_into(state, 1000); }
BENCHMARK(BM_OutboxPush1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutboxPush10000(benchmark::State& state) { push_into(state, 10000); }
BENCHMARK(BM_OutboxPush10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same queue's bytes (1,001 operations, as right after a push) written
// once, crash-safely.
void BM_QueueWrite1000(benchmark::State& state) {
    const fs::path path = scratch_dir() / "reference.json";
    {
        Outbox box = filled(path, 1000);
        box.push(op(1000), false);  // stored by the outbox's own writer
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path target = scratch_dir() / "reference-copy.json";
    for (auto _ : state) {
        if (!tavik::server::collab::outbox::write_atomic_synced(target, bytes)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_QueueWrite1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_OutboxPush1000", "BM_QueueWrite1000", "push into 1,000 operations / one write of the queue", 1.2},
         {"BM_OutboxPush10000", "BM_OutboxPush1000", "push into 10,000 operations / into 1,000"}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}

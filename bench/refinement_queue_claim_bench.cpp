// Taking the newest job from a refinement queue of 10,000 rows, against one
// SELECT of the same row by its primary key on a connection of its own (the
// claim opens its own too). The claim's index on (state, touched) should
// keep it near the lookup whatever the queue's length: at most 2×. Each
// claimed job is queued again outside the timing, so every claim takes the
// same row; a claim of any other row, or none, fails the run.

#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "media_embeddings/refinement_cache.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "media_embeddings/sqlite_connection.hpp"

namespace {

namespace fs = std::filesystem;
namespace rc = tavik::media_embeddings::refinement_cache;
namespace sq = tavik::media_embeddings::sqlite_connection;
using tavik::media_embeddings::refinement_contract::Request;

constexpr int kRows = 10000;

Request request_of(int n) {
    Request r;
    r.query = "dog " + std::to_string(n);
    r.scope = {std::nullopt, "2026-12-31T10:00:00+00:00"};
    r.candidates = {{0, "0a6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e", "ab12", 1, 0, 30, "a dog barks"}};
    return r;
}

struct Queue {
    fs::path folder;
    std::string newest;  // the id every claim must take
    bool ok = false;

    Queue() {
        folder = fs::temp_directory_path() / ("tavik-bench-refinement-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        // One job through the queue itself makes the file and its schema;
        // the rest go in with one transaction, older than it.
        if (!rc::enqueue(folder, request_of(0))) return;
        auto db = sq::Db::open(folder / rc::FILE_NAME, sq::Db::Mode::write);
        if (!db || !db->exec("BEGIN")) return;
        const std::string text = *request_of(1).encoded();
        for (int i = 1; i < kRows; ++i) {
            sq::Stmt insert(db->get(), "INSERT INTO jobs(id,request,state,touched) VALUES(?1,?2,'queued',?3)");
            insert.bind(1, "job-" + std::to_string(i)).bind(2, text).bind(3, std::int64_t{i});
            if (insert.step() != SQLITE_DONE) return;
        }
        if (!db->exec("COMMIT")) return;
        newest = *request_of(0).id();
        ok = true;
    }
    ~Queue() { fs::remove_all(folder); }
};

Queue& queue() {
    static Queue q;
    return q;
}

void BM_ClaimNewestOf10000(benchmark::State& state) {
    Queue& q = queue();
    if (!q.ok) {
        state.SkipWithError("the queue could not be made");
        return;
    }
    for (auto _ : state) {
        auto lease = rc::claim(q.folder);
        state.PauseTiming();
        if (!lease || !*lease || (*lease)->id != q.newest) {
            state.SkipWithError("the claim did not take the newest job");
            return;
        }
        if (!rc::release(q.folder, **lease, true)) {
            state.SkipWithError("the job could not be queued again");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClaimNewestOf10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SelectRowById(benchmark::State& state) {
    Queue& q = queue();
    if (!q.ok) {
        state.SkipWithError("the queue could not be made");
        return;
    }
    for (auto _ : state) {
        auto db = sq::Db::open(q.folder / rc::FILE_NAME, sq::Db::Mode::read, 0);
        if (!db) {
            state.SkipWithError("the queue could not be opened");
            return;
        }
        sq::Stmt select(db->get(), "SELECT id,request,attempt FROM jobs WHERE id=?1");
        select.bind(1, q.newest);
        if (select.step() != SQLITE_ROW || select.text(0) != q.newest) {
            state.SkipWithError("the row was not found");
            return;
        }
        benchmark::DoNotOptimize(select.text(1));
    }
}
BENCHMARK(BM_SelectRowById)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_ClaimNewestOf10000", "BM_SelectRowById", "claim of 10,000 / indexed SELECT of the row", 2.0}});
}

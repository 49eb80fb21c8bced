// The best-window search of one media item's checkpoint (2,000 windows)
// against the plainest way to the same answer: one SELECT of the same
// blobs and a dot-product loop. Both run over the same file in the same
// process; a run that does not find the reference's best window fails.

#include <cmath>
#include <filesystem>
#include <random>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include "media_embeddings/checkpoint.hpp"
#include "interleaved_ratios.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace cp = tavik::media_embeddings::checkpoint;
constexpr std::int64_t kWindows = 2000;
const std::string kKey = "0123456789abcdef";

std::vector<float> random_unit(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(256);
    float sum = 0;
    for (float& x : v) {
        x = normal(rng);
        sum += x * x;
    }
    for (float& x : v) x /= std::sqrt(sum);
    return v;
}

struct Fixture {
    fs::path folder;
    std::vector<float> query;
    double best_in = -1;  // the reference's answer
    bool ok = false;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        out.folder = fs::temp_directory_path() / ("tavik-checkpoint-bench-" + tavik::utils::Uuid::v4().to_string());
        std::mt19937 rng(7);
        if (!cp::begin_profile(out.folder, kKey, false, false, false, kWindows * 30.0)) return out;
        for (std::int64_t p = 0; p < kWindows; ++p) {
            const double in = static_cast<double>(p) * 30;
            if (!cp::append_window(out.folder, kKey, p, {{"video-audio", random_unit(rng), in, in + 30}}, false,
                                   std::nullopt)) {
                return out;
            }
        }
        out.query = random_unit(rng);
        out.ok = true;
        return out;
    }();
    return f;
}

// One SELECT of the generation's blobs and a plain scan.
double plain_best(const Fixture& f) {
    sqlite3* db = nullptr;
    const auto path = *cp::file_path(f.folder, kKey);
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* stmt = nullptr;
    double best_in = -1;
    float best = -2;
    if (sqlite3_prepare_v2(db, "SELECT source_in, vector FROM vectors WHERE generation=1", -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* blob = static_cast<const float*>(sqlite3_column_blob(stmt, 1));
            if (sqlite3_column_bytes(stmt, 1) != 1024) continue;
            float score = 0;
            for (int i = 0; i < 256; ++i) score += f.query[static_cast<std::size_t>(i)] * blob[i];
            if (score > best) {
                best = score;
                best_in = sqlite3_column_double(stmt, 0);
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return best_in;
}

void BM_BestWithSpeech(benchmark::State& state) {
    const Fixture& f = fixture();
    const double expected = f.ok ? plain_best(f) : -1;
    auto first = f.ok ? cp::best_with_speech(f.folder, kKey, f.query) : std::nullopt;
    if (!first || first->segment.source_in != expected) {
        state.SkipWithError("the checkpoint search did not find the reference's best window");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(cp::best_with_speech(f.folder, kKey, f.query));
}
BENCHMARK(BM_BestWithSpeech)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectAndDotLoop(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok || plain_best(f) < 0) {
        state.SkipWithError("the reference scan failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(plain_best(f));
}
BENCHMARK(BM_SelectAndDotLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_BestWithSpeech", "BM_SelectAndDotLoop", "best_with_speech / SELECT + dot loop", 1.2}});
    std::error_code ignored;
    fs::remove_all(fixture().folder, ignored);
    return status;
}

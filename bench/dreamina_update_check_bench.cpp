// The Dreamina server's daily update check when it is not due, against
// what it may cost: one listing of the managed root and one stat of its
// stamp. Both run as a task on the run time, so its hand-over is on both
// sides; the ratio should be about 1.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "dreamina_install/dreamina_install.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& runtimes() {
    static const fs::path path = fs::temp_directory_path() / ("tavik-dreamina-bench-" + tavik::utils::Uuid::v4().to_string());
    return path;
}
fs::path root() { return runtimes() / "dreamina"; }
fs::path stamp() { return root() / ".update-checked"; }

void install_fixture() {
    for (const char* version : {"1.0.1", "1.9.0", "1.10.0"}) {
        fs::create_directories(root() / version);
        std::ofstream(root() / version / "dreamina-canvas") << "#!/bin/sh\n";
    }
    fs::create_directories(root() / "state");
    fs::create_directories(root() / "downloads");
    std::ofstream(stamp()) << "";
    ::setenv("TAVIK_DREAMINA_RUNTIME_ROOT", runtimes().c_str(), 1);
    // A check that ran would fail here and say so in the stamp.
    ::unsetenv("TAVIK_DREAMINA_RELEASE_BASE");
}

void BM_UpdateIfDueNotDue(benchmark::State& state) {
    for (auto _ : state) {
        tavik::runtime::block_on(tavik::dreamina::update_if_due(tavik::dreamina::configured_release_source()));
    }
}
BENCHMARK(BM_UpdateIfDueNotDue);

tavik::runtime::Task<int> list_and_stat() {
    int entries = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root(), ec)) entries += entry.is_directory(ec) ? 1 : 0;
    struct stat st {};
    entries += ::stat(stamp().c_str(), &st) == 0 ? 1 : 0;
    co_return entries;
}

void BM_OneListingAndOneStat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tavik::runtime::block_on(list_and_stat()));
}
BENCHMARK(BM_OneListingAndOneStat);

}  // namespace

static bool stamp_untouched(fs::file_time_type before) {
    std::ifstream in(stamp());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return fs::last_write_time(stamp()) == before && text.empty();
}

int main(int argc, char** argv) {
    install_fixture();
    const auto before = fs::last_write_time(stamp());
    // The timed check must be the one that finds nothing due: a check that
    // ran would have rewritten the stamp.
    tavik::runtime::block_on(tavik::dreamina::update_if_due(tavik::dreamina::configured_release_source()));
    if (!stamp_untouched(before) || tavik::runtime::block_on(list_and_stat()) != 6) {
        std::fprintf(stderr, "the fixture is not an installed root with a fresh stamp\n");
        return 1;
    }
    const int code = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_UpdateIfDueNotDue", "BM_OneListingAndOneStat", "update_if_due (not due) / one listing and one stat"}});
    std::error_code ec;
    fs::remove_all(runtimes(), ec);
    return code;
}

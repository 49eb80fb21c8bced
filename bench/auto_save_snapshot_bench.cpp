// The cost of a workspace snapshot against what the shell does by hand: a
// .tavik folder with 2,000 text files and 2 GB of AI-studio media, copied by
// create_snapshot_locked (text copied, media hard-linked) against `cp -al` of
// the media plus `cp -r` of the rest. The media files are sparse, so the
// fixture costs no disk; a snapshot should cost about its text files, so the
// ratio stays near one.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "state/auto_save/snapshot.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTextFiles = 2000;
constexpr int kMediaFiles = 20;
constexpr off_t kMediaBytes = 100LL * 1024 * 1024;  // 20 x 100 MB = 2 GB

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-snapshot-bench-" + tavik::utils::Uuid::v4().to_string());
        const fs::path live = d / "Cut" / ".tavik";
        for (int i = 0; i < kTextFiles; ++i) {
            const fs::path file = live / "sequences" / ("folder-" + std::to_string(i / 100)) /
                                  ("seq-" + std::to_string(i) + ".tavik");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << std::string(2048, static_cast<char>('a' + i % 26));
        }
        const fs::path media = live / "ai-studio" / "media";
        fs::create_directories(media);
        for (int i = 0; i < kMediaFiles; ++i) {
            const fs::path file = media / ("gen-" + std::to_string(i) + ".mp4");
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)::ftruncate(fd, kMediaBytes);
                ::close(fd);
            }
        }
        return d;
    }();
    return dir;
}

void BM_CreateSnapshot(benchmark::State& state) {
    const fs::path root = scratch_dir() / "Cut";
    for (auto _ : state) {
        auto made = tavik::runtime::block_on(tavik::commands::auto_save::create_snapshot_locked(root));
        state.PauseTiming();
        if (!made) {
            state.SkipWithError(made.error().to_string().c_str());
            break;
        }
        std::error_code ignored;
        fs::remove_all(root / ".tavik" / "autosave", ignored);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellCopyLinkingMedia(benchmark::State& state) {
    const fs::path live = scratch_dir() / "Cut" / ".tavik";
    const fs::path out = scratch_dir() / "shell-copy";
    const std::string command = "mkdir -p '" + out.string() + "/ai-studio' && cp -al '" + (live / "ai-studio" / "media").string() +
                                "' '" + out.string() + "/ai-studio/' && cp -r '" + (live / "sequences").string() +
                                "' '" + out.string() + "/'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShellCopyLinkingMedia)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_CreateSnapshot", "BM_ShellCopyLinkingMedia", "create_snapshot_locked / cp -al media + cp -r text"}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}

// The long kill loop over edit-and-save (the test suite runs a short one):
// 600 clips in 3 sequences, a child process editing and saving through the
// open road and the body of `save_project` with its own catalogue, killed
// 1,000 times at random moments. Prints what the reopens, the folder-only
// reads and `git fsck` showed; exits 1 when any of them broke the rule that
// a save is one step.
//
//   save_kill_bench [--kills N] [--clips-per-sequence N] [--seed N] [--lanes N] [--keep DIR]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/save_kill_loop.hpp"

namespace {

namespace fs = std::filesystem;
namespace save_kill = tavik::test::save_kill;

int usage() {
    std::fprintf(stderr, "usage: save_kill_bench [--kills N] [--clips-per-sequence N] [--seed N] [--lanes N] [--keep DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    save_kill::run_child_from_env();

    save_kill::Options options;
    options.kills = 1000;
    options.sequences = 3;
    options.clips_per_sequence = 200;
    options.seed = 89;
    options.lanes = 4;
    std::optional<fs::path> keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (arg == "--kills") {
            options.kills = std::atoi(value);
        } else if (arg == "--clips-per-sequence") {
            options.clips_per_sequence = std::atoi(value);
        } else if (arg == "--seed") {
            options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--lanes") {
            options.lanes = std::atoi(value);
        } else if (arg == "--keep") {
            keep = value;
        } else {
            return usage();
        }
    }
    if (options.kills <= 0 || options.clips_per_sequence <= 0 || options.lanes <= 0) return usage();

    fs::path dir;
    if (keep) {
        dir = *keep;
        fs::create_directories(dir);
    } else {
        std::string pattern = (fs::temp_directory_path() / "tavik-save-kill-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        dir = pattern;
    }
    options.dir = dir;

    const save_kill::Counts counts = save_kill::run_loop(options);
    std::printf("children         %s\n", counts.forked ? "forks" : "the program run again");
    std::printf("open road        %lld us\n", static_cast<long long>(counts.open_time.count()));
    std::printf("one save         %lld us\n", static_cast<long long>(counts.save_time.count()));
    std::printf("kills            %d\n", counts.kills);
    std::printf("reopens          %d\n", counts.opens);
    std::printf("  before a save  %d\n", counts.opened_before);
    std::printf("  after a save   %d\n", counts.opened_after);
    std::printf("folder reads     %d\n", counts.folder_reads);
    std::printf("saves            %d\n", counts.saves);
    std::printf("git fsck runs    %d\n", counts.fsck_runs);
    std::printf("lanes            %d\n", options.lanes);
    std::printf("time to open     %lld ms (summed over the lanes)\n",
                static_cast<long long>(counts.spent.to_open.count() / 1000));
    std::printf("time editing     %lld ms\n", static_cast<long long>(counts.spent.editing.count() / 1000));
    std::printf("time reaping     %lld ms\n", static_cast<long long>(counts.spent.reaping.count() / 1000));
    std::printf("time checking    %lld ms\n", static_cast<long long>(counts.spent.checking.count() / 1000));
    std::printf("failures         %zu\n", counts.failures.size());
    for (const std::string& failure : counts.failures) std::printf("  %s\n", failure.c_str());
    std::printf("seed             %u\n", options.seed);
    if (!keep) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return counts.failures.empty() && counts.kills == options.kills ? 0 : 1;
}

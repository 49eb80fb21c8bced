// The project history store against the git command line on copies of the
// same stores:
// - a save commit and then an amend, each of one changed sequence file, in a
//   store of 1,000 commits, against `git add -A && git commit` and
//   `git add -A && git commit --amend`;
// - a due pruning pass over a store of 500 amended saves, against
//   `git prune`.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "ratio_report.hpp"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "state/git_repo.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::state::CommitKind;
using tavik::state::GitRepo;
using tavik::state::HistoryClock;

constexpr int kSequences = 20;

fs::path make_temp(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("tavik-") + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A sequence file of about 8 KB whose content depends on `version`.
std::string sequence_text(int sequence, long version) {
    std::string text;
    for (int line = 0; line < 200; ++line) {
        text += "clip " + std::to_string(sequence) + "-" + std::to_string(line) + " at " +
                std::to_string(line * 48) + (line == 7 ? " v" + std::to_string(version) : "") + "\n";
    }
    return text;
}

void run(const std::string& command) {
    const std::string full = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=b "
                             "GIT_AUTHOR_EMAIL=b@example.invalid GIT_COMMITTER_NAME=b "
                             "GIT_COMMITTER_EMAIL=b@example.invalid " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) std::abort();
}

struct Store {
    fs::path root;
    fs::path dir;
    fs::path copy_dir;
    std::shared_ptr<GitRepo> repo;
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());

    // `saves` commits, each amended `amends` times, then a copy for git.
    Store(const char* tag, int saves, int amends) {
        root = make_temp(tag);
        dir = root / "project" / ".tavik";
        fs::create_directories(dir);
        auto clock = now;
        repo = GitRepo::open_or_init(dir, HistoryClock{[clock] { return *clock; },
                                                       [] { return std::chrono::system_clock::now(); }})
                   .value();
        write_file(dir / "project.tavik", "project\n");
        for (int s = 0; s < kSequences; ++s) write_file(dir / "sequences" / (std::to_string(s) + ".tavik"), sequence_text(s, 0));
        long version = 0;
        for (int save = 0; save < saves; ++save) {
            write_file(dir / "sequences/0.tavik", sequence_text(0, ++version));
            (void)repo->commit_changes("Save", CommitKind::UserEdit).value();
            for (int amend = 0; amend < amends; ++amend) {
                write_file(dir / "sequences/0.tavik", sequence_text(0, ++version));
                (void)repo->amend_last("Save").value();
            }
        }
        copy_dir = root / "copy" / ".tavik";
        fs::create_directories(copy_dir.parent_path());
        run("cp -a '" + dir.string() + "' '" + copy_dir.string() + "'");
    }
    ~Store() {
        repo.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Every loose object old enough to be pruned by either side.
    void age_objects() const {
        const struct timespec stamp{std::time(nullptr) - 3600, 0};
        const struct timespec times[2] = {stamp, stamp};
        for (const auto& folder : {dir, copy_dir}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder / ".git" / "objects")) {
                if (entry.is_regular_file()) ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
            }
        }
    }
};

Store& commit_store() {
    static Store store("git-commit-bench", 1000, 0);
    return store;
}

Store& prune_store() {
    static Store store("git-prune-bench", 500, 1);
    static bool aged = (store.age_objects(), true);
    (void)aged;
    return store;
}

long next_version = 1'000'000;

void BM_StoreCommitThenAmend(benchmark::State& state) {
    Store& store = commit_store();
    for (auto _ : state) {
        write_file(store.dir / "sequences/3.tavik", sequence_text(3, ++next_version));
        benchmark::DoNotOptimize(store.repo->commit_changes("Save", CommitKind::UserEdit).value());
        write_file(store.dir / "sequences/3.tavik", sequence_text(3, ++next_version));
        benchmark::DoNotOptimize(store.repo->amend_last("Save").value());
    }
}
BENCHMARK(BM_StoreCommitThenAmend)->Unit(benchmark::kMillisecond);

void BM_GitCliCommitThenAmend(benchmark::State& state) {
    Store& store = commit_store();
    const std::string in = "cd '" + store.copy_dir.string() + "' && ";
    for (auto _ : state) {
        write_file(store.copy_dir / "sequences/3.tavik", sequence_text(3, ++next_version));
        run(in + "git add -A && git commit -q -m Save");
        write_file(store.copy_dir / "sequences/3.tavik", sequence_text(3, ++next_version));
        run(in + "git add -A && git commit -q --amend -m Save");
    }
}
BENCHMARK(BM_GitCliCommitThenAmend)->Unit(benchmark::kMillisecond);

void BM_StorePrunePass(benchmark::State& state) {
    Store& store = prune_store();
    for (auto _ : state) {
        *store.now += std::chrono::seconds(61);  // a pass is due every time
        auto guard = store.repo->lock_repo().value();
        store.repo->prune_if_due(guard.repo());
    }
}
BENCHMARK(BM_StorePrunePass)->Unit(benchmark::kMillisecond);

void BM_GitCliPrune(benchmark::State& state) {
    Store& store = prune_store();
    const std::string command = "cd '" + store.copy_dir.string() + "' && git prune";
    for (auto _ : state) run(command);
}
BENCHMARK(BM_GitCliPrune)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_StoreCommitThenAmend", "BM_GitCliCommitThenAmend", "commit + amend, store / git CLI"},
         {"BM_StorePrunePass", "BM_GitCliPrune", "due pruning pass, store / git prune"}});
}

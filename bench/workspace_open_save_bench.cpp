// Opening (workspace_to_project) and saving (split and print) generated
// workspaces of 10,000 and 50,000 clips, against melt loading an MLT XML
// document with as many colour clips in the same run. The per-clip ratio of
// the large workspace to the small one says how the cost grows: about 1 is
// linear. Both documents have the same shape: 50 lanes of clips drawn from a
// pool of 200 sources (10 sequences of 5 tracks and 200 media items here,
// 50 playlists over 200 colour producers for melt).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/project_workspace_files.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "generated_workspace.hpp"
#include "ratio_report.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"

extern char** environ;

namespace {

using namespace tavik_bench;
namespace fs = std::filesystem;
using tavik::types::Time;

// The same number of colour clips in 50 playlists over 200 colour producers.
std::string mlt_document(int clips) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt>\n";
    for (int k = 0; k < kSources; ++k) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", k % 256, (k * 7) % 256, (k * 13) % 256);
        xml += "  <producer id=\"c" + std::to_string(k) +
               "\" in=\"0\" out=\"1499\"><property name=\"mlt_service\">color</property><property "
               "name=\"resource\">" +
               colour + "</property></producer>\n";
    }
    const int per_lane = clips / kLanes;
    for (int l = 0; l < kLanes; ++l) {
        xml += "  <playlist id=\"p" + std::to_string(l) + "\">\n";
        for (int c = 0; c < per_lane; ++c) {
            const int source = (l * per_lane + c) % kSources;
            xml += "    <entry producer=\"c" + std::to_string(source) + "\" in=\"0\" out=\"24\"/>\n";
        }
        xml += "  </playlist>\n";
    }
    xml += "  <tractor id=\"timeline\">\n";
    for (int l = 0; l < kLanes; ++l) xml += "    <track producer=\"p" + std::to_string(l) + "\"/>\n";
    return xml + "  </tractor>\n</mlt>\n";
}

// A generated project of each size, its workspace written as a save writes
// it, and the MLT document, in one private folder.
class Fixture {
public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tavik-workspace-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        for (int clips : {kSmall, kLarge}) {
            const fs::path root = folder_ / std::to_string(clips);
            tavik::types::ProjectState project = generated_project(root, clips);
            auto set = tavik::bridge::project_to_workspace_files(project, root);
            if (!set) std::abort();
            for (const auto& [path, text] : tavik::bridge::print_workspace_files(*set)) write_file(path, text);
            tavik::bridge::sidecar::AppMeta meta = tavik::bridge::sidecar::extract_app_meta(project, std::nullopt);
            meta.version = 3;
            meta.name = project.project_info.name;
            auto meta_text = tavik::bridge::sidecar::write_app_meta_pretty(meta);
            if (!meta_text) std::abort();
            write_file(root / ".tavik" / "meta.json", *meta_text + "\n");
            write_file(folder_ / (std::to_string(clips) + ".mlt"), mlt_document(clips));
            projects_.emplace(clips, std::move(project));
        }
    }
    ~Fixture() { fs::remove_all(folder_); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    fs::path root(int clips) const { return folder_ / std::to_string(clips); }
    fs::path mlt(int clips) const { return folder_ / (std::to_string(clips) + ".mlt"); }
    const tavik::types::ProjectState& project(int clips) const { return projects_.at(clips); }

private:
    fs::path folder_;
    std::map<int, tavik::types::ProjectState> projects_;
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

std::string melt_program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "melt";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// melt reads the whole document, builds every clip and stops at once: the
// null consumer shows nothing and ends at the first frame.
bool run_melt(const std::string& melt, const fs::path& document) {
    std::vector<std::string> args = {melt,           document.string(), "out=0",          "-consumer",
                                     "null",         "terminate_on_pause=1", "video_off=1", "audio_off=1",
                                     "real_time=0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, melt.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void open_workspace(benchmark::State& state, int clips) {
    const fs::path root = fixture().root(clips);
    for (auto _ : state) {
        auto project = tavik::bridge::workspace_to_project(root);
        if (!project) state.SkipWithError(project.error().display().c_str());
        benchmark::DoNotOptimize(project);
    }
}

void save_workspace(benchmark::State& state, int clips) {
    const tavik::types::ProjectState& project = fixture().project(clips);
    const fs::path root = fixture().root(clips);
    for (auto _ : state) {
        auto set = tavik::bridge::project_to_workspace_files(project, root);
        if (!set) {
            state.SkipWithError(set.error().display().c_str());
            break;
        }
        auto texts = tavik::bridge::print_workspace_files(*set);
        benchmark::DoNotOptimize(texts);
    }
}

void melt_load(benchmark::State& state, const std::string& melt, int clips) {
    const fs::path document = fixture().mlt(clips);
    for (auto _ : state) {
        if (!run_melt(melt, document)) state.SkipWithError("melt failed on the generated document");
    }
}

}  // namespace

int main(int argc, char** argv) {
    fixture();
    for (int clips : {kSmall, kLarge}) {
        const std::string n = std::to_string(clips);
        benchmark::RegisterBenchmark(("open_" + n).c_str(), open_workspace, clips)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
        benchmark::RegisterBenchmark(("save_" + n).c_str(), save_workspace, clips)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    }
    const std::string melt = melt_program();
    if (melt.empty()) {
        std::printf("melt not found on PATH: the MLT reference is skipped\n");
    } else {
        for (int clips : {kSmall, kLarge}) {
            benchmark::RegisterBenchmark(("melt_" + std::to_string(clips)).c_str(), melt_load, melt, clips)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavik::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double scale = static_cast<double>(kLarge) / kSmall;
    auto per_clip = [&](const char* what) {
        const double small = reporter.time(std::string(what) + "_" + std::to_string(kSmall));
        const double large = reporter.time(std::string(what) + "_" + std::to_string(kLarge));
        if (small <= 0 || large <= 0) return;
        std::printf("%s, per clip, %d clips / %d clips: %.3f\n", what, kLarge, kSmall, large / small / scale);
    };
    per_clip("open");
    per_clip("save");
    per_clip("melt");
    for (int clips : {kSmall, kLarge}) {
        const std::string n = std::to_string(clips);
        const double open = reporter.time("open_" + n);
        const double melt_time = reporter.time("melt_" + n);
        if (open > 0 && melt_time > 0) std::printf("open / melt load, %d clips: %.3f\n", clips, open / melt_time);
    }
    return 0;
}

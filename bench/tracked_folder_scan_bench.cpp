// The tracked folder scan of a 100,000-file tree (a few levels of folders,
// media among ignored kinds) against `find -type f` listing the same tree,
// in the same run. The tree is built once, in the system's temporary
// folder, and removed at the end. Before either is timed, the scan's files
// are checked to be exactly the media files among find's listing.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "media/tracked_folder_scan.hpp"
#include "interleaved_ratios.hpp"
#include "types/media_kind.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace scan = tavik::commands::media::tracked_folder_scan;

constexpr int kTop = 10;
constexpr int kMiddle = 20;
constexpr int kFilesPerFolder = 500;  // 10 × 20 × 500 = 100,000 files

const fs::path& tree_root() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / ("tavik-tracked-scan-bench-" + tavik::utils::Uuid::v4().to_string());
        const char* extensions[] = {".mov", ".png", ".wav", ".txt", ".zip"};
        for (int top = 0; top < kTop; ++top) {
            for (int middle = 0; middle < kMiddle; ++middle) {
                const fs::path dir = r / ("Day " + std::to_string(top)) / ("Card " + std::to_string(middle));
                fs::create_directories(dir);
                for (int file = 0; file < kFilesPerFolder; ++file) {
                    std::ofstream(dir / ("clip " + std::to_string(file) + extensions[file % 5]));
                }
            }
        }
        return r;
    }();
    return root;
}

// find's listing of the tree, one path a line; none when it fails.
std::optional<std::string> find_listing(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[1 << 16];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

std::string find_command() { return "find '" + tree_root().string() + "' -type f"; }

// The scan's files are the media files of find's listing, or the process
// ends: neither side may be timed doing something else.
void check_same_files() {
    static const bool checked = [] {
        const auto listing = find_listing(find_command());
        const auto scanned = scan::collect_trackable_files(tree_root());
        std::set<std::string> from_find;
        std::size_t start = 0;
        while (listing && start < listing->size()) {
            const std::size_t end = listing->find('\n', start);
            const std::string line = listing->substr(start, end - start);
            if (tavik::types::MediaKind::from_path(line) != tavik::types::MediaKind::NonMedia) from_find.insert(line);
            start = end == std::string::npos ? listing->size() : end + 1;
        }
        std::set<std::string> from_scan;
        for (const fs::path& file : scanned.files) from_scan.insert(file.string());
        if (!listing || !scanned.failures.empty() || from_scan.size() != scanned.files.size() ||
            from_find != from_scan || from_scan.empty()) {
            std::fprintf(stderr, "the scan and find do not list the same media files\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void BM_CollectTrackableFiles(benchmark::State& state) {
    const fs::path& root = tree_root();
    check_same_files();
    std::size_t files = 0;
    for (auto _ : state) {
        auto scanned = scan::collect_trackable_files(root);
        files = scanned.files.size();
        if (files == 0 || !scanned.failures.empty()) {
            state.SkipWithError("the scan failed");
            break;
        }
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_CollectTrackableFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindTypeF(benchmark::State& state) {
    check_same_files();
    const std::string command = find_command();
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("find did not start");
            break;
        }
        char buffer[1 << 16];
        std::size_t bytes = 0;
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) bytes += n;
        if (::pclose(pipe) != 0 || bytes == 0) {
            state.SkipWithError("find failed");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_CollectTrackableFiles", "BM_FindTypeF", "tracked folder scan / find -type f", 2.0}});
    std::error_code ignored;
    fs::remove_all(tree_root(), ignored);
    return status;
}

// One previz scene edit through edit_previz_scene's routine (the folder
// check, the lifecycle and history locks, reading, parsing with unknown
// keys kept, applying and validating the edit, the file text, the checked
// replacement, the undo step and reading the scene back) against
// replace_text_file writing the same new text alone: the cost of the edit
// over the write it ends in. The edit moves one mark of one piece of a
// 3 MB scene, back and forth, so every edit writes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/previz/edit_scene.hpp"
#include "interleaved_ratios.hpp"
#include "media/text_file_replace.hpp"
#include "previz_big_scene.hpp"
#include "previz_scene/document_keeping.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavik;

constexpr std::size_t kMovedPiece = 700;

// The scene with its moved piece's second mark at x + `shift`.
previz_scene::Scene scene_moved(double shift) {
    previz_scene::Scene scene = bench::big_scene();
    (*scene.set[kMovedPiece].marks)[1].position[0] += shift;
    return scene;
}

struct Fixture {
    fs::path root;
    fs::path folder;
    fs::path file;
    std::shared_ptr<state::app::AppState> window;
    // The file text with the mark at either place, and the edits that put
    // it there.
    std::string texts[2];
    previz_scene::SceneEdit edits[2];
};

Fixture& fixture() {
    static Fixture made = [] {
        Fixture f;
        std::string pattern = (fs::temp_directory_path() / "tavik-previz-edit-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        f.root = pattern;
        fs::create_directories(f.root / ".tavik");
        f.folder = f.root / "Previz" / "Market";
        fs::create_directories(f.folder);
        f.file = f.folder / "scene.json";
        types::ProjectState project;
        project.project_info.name = "Bench";
        project.project_info.file_path = (f.root / ".tavik" / "project.tavik").string();
        f.window = state::app::AppState::create(std::move(project), 10);
        for (int i = 0; i < 2; ++i) {
            const previz_scene::Scene scene = scene_moved(i * 0.5);
            f.texts[i] = *previz_scene::document_keeping(scene, {});
            f.edits[i].set = {scene.set[kMovedPiece]};
        }
        std::ofstream(f.file, std::ios::binary) << f.texts[0];
        return f;
    }();
    return made;
}

void put_text(const Fixture& f, int which) { std::ofstream(f.file, std::ios::binary) << f.texts[which]; }

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_EditPrevizScene(benchmark::State& state) {
    Fixture& f = fixture();
    put_text(f, 0);
    // The edit must end where the reference's write does.
    auto first = runtime::block_on(commands::previz::edit_scene(f.window, f.folder.string(), f.edits[1], "Move", false));
    if (!first || file_text(f.file) != f.texts[1]) {
        state.SkipWithError(first ? "the edit wrote another text" : first.error().to_string().c_str());
        return;
    }
    int next = 0;
    for (auto _ : state) {
        auto edited =
            runtime::block_on(commands::previz::edit_scene(f.window, f.folder.string(), f.edits[next], "Move", false));
        if (!edited) {
            state.SkipWithError(edited.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(edited->scene.set.size());
        next = 1 - next;
    }
    state.counters["bytes"] = static_cast<double>(f.texts[0].size());
}
BENCHMARK(BM_EditPrevizScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplaceTextFile(benchmark::State& state) {
    Fixture& f = fixture();
    put_text(f, 0);
    const std::string digests[2] = {utils::sha256_hex(f.texts[0]), utils::sha256_hex(f.texts[1])};
    int next = 1;
    for (auto _ : state) {
        auto replaced = commands::media::replace_text_file(f.file, f.texts[next], digests[1 - next]);
        if (!replaced) {
            state.SkipWithError(replaced.error().to_string().c_str());
            break;
        }
        next = 1 - next;
    }
    if (file_text(f.file) != f.texts[1 - next]) state.SkipWithError("the replacement wrote another text");
}
BENCHMARK(BM_ReplaceTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_EditPrevizScene", "BM_ReplaceTextFile",
          "edit_previz_scene of one mark in a 3 MB scene / replace_text_file of its new text"}});
    std::error_code ignored;
    fs::remove_all(fixture().root, ignored);
    return status;
}

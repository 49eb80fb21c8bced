// What the command sandbox costs a script: `print(1)` run by the stand-in
// uv exactly as execute_python prepares it, inside the sandbox and without
// it, each run checked to have printed its line. Prints the ratio
// (sandboxed / plain).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "agent/tools/local_process_sandbox.hpp"
#include "agent/tools/python_runtime.hpp"
#include "interleaved_ratios.hpp"

namespace {

namespace fs = std::filesystem;
namespace lp = tavik::commands::agent_tools::local_process;
namespace pr = tavik::commands::agent_tools::python_runtime;

struct Fixture {
    fs::path root = fs::temp_directory_path() / "tavik-python-sandbox-bench";
    fs::path run_dir = root / "run";
    fs::path uv = root / "uv";
    Fixture() {
        fs::create_directories(run_dir);
        fs::create_directories(root / "lib");
        fs::copy_file(TAVIK_STAND_IN_UV, uv, fs::copy_options::overwrite_existing);
        std::ofstream(run_dir / "script.py") << "print(1)\n";
    }
    lp::Prepared command() const { return pr::uv_run(uv, root, run_dir, {}, {"python", "script.py"}); }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void run_checked(benchmark::State& state, lp::Prepared prepared) {
    auto finished = lp::run_to_end_blocking(std::move(prepared), std::chrono::seconds(60), {});
    if (!finished || finished->exit_code != 0 || finished->stdout_capture.text() != "1\n") {
        state.SkipWithError("the script did not print its line");
    }
}

void BM_ScriptSandboxed(benchmark::State& state) {
    const auto& sandbox = lp::Sandbox::shared();
    if (!sandbox) {
        state.SkipWithError(sandbox.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto wrapped = sandbox->wrap(fixture().command(), lp::SandboxView{std::nullopt, {fixture().run_dir, fixture().root}, {}});
        if (!wrapped) {
            state.SkipWithError("the sandbox refused the command");
            break;
        }
        run_checked(state, std::move(*wrapped));
    }
}
BENCHMARK(BM_ScriptSandboxed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptPlain(benchmark::State& state) {
    for (auto _ : state) run_checked(state, fixture().command());
}
BENCHMARK(BM_ScriptPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_ScriptSandboxed", "BM_ScriptPlain", "execute_python print(1) sandboxed / plain", 1.2}}, 7,
        [] {
            std::error_code ignored;
            fs::remove_all(fixture().root, ignored);
        });
}

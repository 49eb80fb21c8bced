// Resolving a command's project-session argument from the calling window's
// label (managed registry look-up, the registry's read lock, the label map,
// the handle copy) against a plain std::unordered_map look-up of the same
// label with the handle copied out. Twelve editor windows are open; the
// call comes from one of them.

#include <memory>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ipc/args.hpp"
#include "platform/app_handle.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "ratio_report.hpp"
#include "state/project_sessions.hpp"

namespace {

using namespace tavik;

class QuietApp : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const nlohmann::json&) override { return true; }
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

constexpr int kWindows = 12;
const std::string kLabel = "editor-7";

std::shared_ptr<state::app::AppState> make_state(const std::shared_ptr<state::app::AppState>& main) {
    types::ProjectState project;
    project.project_info.name = "w";
    return main->sibling(std::move(project), state::app::DEFAULT_UNDO_LIMIT);
}

struct Fixture {
    QuietApp app;
    std::shared_ptr<state::ProjectSessions> sessions;
    std::unordered_map<std::string, std::shared_ptr<state::ProjectSession>> plain;

    Fixture() {
        auto cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt frame cache", std::filesystem::path{}, 1u << 20, 0);
        types::ProjectState untitled;
        untitled.project_info.name = "Untitled";
        sessions = std::make_shared<state::ProjectSessions>(
            std::make_shared<state::app::AppState>(std::move(untitled), 100, std::move(cache)));
        state::manage_project_sessions(app.managed(), sessions);
        for (int i = 0; i < kWindows; ++i) {
            const std::string label = "editor-" + std::to_string(i);
            plain[label] = sessions->open(label, make_state(sessions->main()->shared_state()));
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void session_arg(benchmark::State& state) {
    auto& f = fixture();
    ipc::IpcCall call{"get_perf_snapshot", nlohmann::json::object(), kLabel, &f.app, ipc::Reply([](ipc::Answer) {})};
    for (auto _ : state) {
        auto session = ipc::session_arg(call, "state");
        if (!session) state.SkipWithError("the window has no session");
        benchmark::DoNotOptimize(session);
    }
}

void unordered_map_lookup(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::shared_ptr<state::ProjectSession> session;
        if (const auto it = f.plain.find(kLabel); it != f.plain.end()) session = it->second;
        benchmark::DoNotOptimize(session);
    }
}

BENCHMARK(session_arg);
BENCHMARK(unordered_map_lookup);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"session_arg", "unordered_map_lookup", "session argument / unordered_map look-up", 0}});
}

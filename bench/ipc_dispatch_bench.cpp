// One synchronous IPC call through the invoke handler (front-window gate,
// table look-up, reading two JSON arguments, running the command, writing
// and sending its answer) against calling the same command function
// directly with values already in hand. Then one asynchronous call of a
// function bound to its row with five arguments (application handle,
// project session, managed state, a boolean and a string), answered from
// its task, against spawning the same task directly on the run time with
// the values in hand and waiting for it the same way. Prints the timings and both ratios.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include <nlohmann/json.hpp>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/bind.hpp"
#include "ipc/project_sessions.hpp"
#include "ipc/dispatch.hpp"
#include "platform/app_handle.hpp"

namespace {

using nlohmann::json;
using namespace tavik;

class QuietApp : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const json&) override { return true; }
    void emit_all(std::string_view, const json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

struct Title {
    std::string text;
    bool has_project;
};

// The command function: small on purpose, so that the dispatch is what shows.
[[gnu::noinline]] Title set_window_title(const std::string& title, bool has_project) {
    return Title{title, has_project};
}

void to_json(json& out, const Title& t) {
    out = json{{"title", t.text}, {"hasProject", t.has_project}};
}

ipc::Answer set_window_title_wrapper(const ipc::IpcCall& call) {
    auto title = ipc::json_arg<std::string>(call, "title");
    if (!title) return ipc::message_failure(title.error().message);
    auto has_project = ipc::json_arg<bool>(call, "hasProject");
    if (!has_project) return ipc::message_failure(has_project.error().message);
    return ipc::json_answer(json(set_window_title(*title, *has_project)));
}

ipc::CommandDispatcher& bench_dispatcher() {
    static ipc::CommandDispatcher* d = [] {
        auto* made = new ipc::CommandDispatcher;
        if (!made->register_handler("set_window_title", &set_window_title_wrapper)) {
            std::abort();
        }
        return made;
    }();
    return *d;
}

const json& body() {
    static const json b = {{"title", "Untitled cut"}, {"hasProject", true}};
    return b;
}

void BM_direct_call(benchmark::State& state) {
    const std::string title = body()["title"];
    for (auto _ : state) {
        auto result = set_window_title(title, true);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_direct_call);

void BM_dispatched_call(benchmark::State& state) {
    QuietApp app;
    auto& dispatcher = bench_dispatcher();
    benchmark::IterationCount answered = 0;
    for (auto _ : state) {
        ipc::IpcCall call{"set_window_title", body(), "main", &app,
                          ipc::Reply([&](ipc::Answer a) {
                              answered += std::holds_alternative<ipc::AnswerJson>(a);
                              benchmark::DoNotOptimize(a);
                          })};
        dispatcher.invoke(std::move(call));
    }
    if (answered != state.iterations()) {
        state.SkipWithError("a call was not answered with JSON");
    }
}
BENCHMARK(BM_dispatched_call);

// ---- a bound asynchronous call of five arguments ---------------------------------

struct SyncStatus {
    bool enabled;
    std::string project_id;
};
void to_json(json& out, const SyncStatus& s) {
    out = json{{"enabled", s.enabled}, {"projectId", s.project_id}};
}

struct ServerClient {};  // the managed state the command reads

class OneSession : public ipc::ProjectSessionsView {
public:
    std::shared_ptr<state::ProjectSession> for_window(std::string_view) const override {
        return session_;
    }
    std::string foreground_label() const override { return "main"; }

private:
    // Never dereferenced: a distinct non-null handle is all the reader needs.
    std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
    std::shared_ptr<state::ProjectSession> session_{
        anchor_, reinterpret_cast<state::ProjectSession*>(anchor_.get())};
};

[[gnu::noinline]] runtime::Task<Result<SyncStatus>> set_project_sync_enabled(
    platform::AppHandle*, std::shared_ptr<state::ProjectSession>, std::shared_ptr<ServerClient>,
    bool enabled, std::string expected_project_id) {
    co_return SyncStatus{enabled, std::move(expected_project_id)};
}

QuietApp& async_app() {
    static QuietApp* app = [] {
        auto* made = new QuietApp;
        made->managed().manage<ipc::ProjectSessionsView>(std::make_shared<OneSession>());
        made->managed().manage(std::make_shared<ServerClient>());
        return made;
    }();
    return *app;
}

ipc::CommandDispatcher& async_dispatcher() {
    static ipc::CommandDispatcher* d = [] {
        auto* made = new ipc::CommandDispatcher;
        if (!ipc::bind_command(*made, "set_project_sync_enabled", &set_project_sync_enabled,
                               ipc::arg::app("app"), ipc::arg::session("state"),
                               ipc::arg::state<ServerClient>("client"),
                               ipc::arg::json<bool>("enabled"),
                               ipc::arg::json<std::string>("expectedProjectId"))) {
            std::abort();
        }
        return made;
    }();
    return *d;
}

const json& async_body() {
    static const json b = {{"enabled", true}, {"expectedProjectId", "0b9d6c1e-project"}};
    return b;
}

// One answer, waited for by the calling thread.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool json_answer = false;
};

void BM_direct_async_call(benchmark::State& state) {
    auto& app = async_app();
    auto session = app.managed().get<ipc::ProjectSessionsView>()->for_window("main");
    auto client = app.managed().get<ServerClient>();
    const std::string project = async_body()["expectedProjectId"];
    benchmark::IterationCount answered = 0;
    for (auto _ : state) {
        // The same hop to the run time and the same wait as a dispatched call.
        auto waiter = std::make_shared<Waiter>();
        asio::co_spawn(runtime::async_pool(),
                       set_project_sync_enabled(&app, session, client, true, project),
                       [waiter](std::exception_ptr, Result<SyncStatus> result) {
                           auto text = json(*result).dump();
                           benchmark::DoNotOptimize(text);
                           std::lock_guard lock(waiter->mutex);
                           waiter->json_answer = true;
                           waiter->done = true;
                           waiter->cv.notify_one();
                       });
        std::unique_lock lock(waiter->mutex);
        waiter->cv.wait(lock, [&] { return waiter->done; });
        answered += waiter->json_answer;
    }
    if (answered != state.iterations()) {
        state.SkipWithError("a task did not finish");
    }
}
BENCHMARK(BM_direct_async_call)->UseRealTime();

void BM_bound_async_call(benchmark::State& state) {
    auto& app = async_app();
    auto& dispatcher = async_dispatcher();
    benchmark::IterationCount answered = 0;
    for (auto _ : state) {
        auto waiter = std::make_shared<Waiter>();
        ipc::IpcCall call{"set_project_sync_enabled", async_body(), "main", &app,
                          ipc::Reply([waiter](ipc::Answer a) {
                              std::lock_guard lock(waiter->mutex);
                              waiter->json_answer = std::holds_alternative<ipc::AnswerJson>(a);
                              waiter->done = true;
                              waiter->cv.notify_one();
                          })};
        dispatcher.invoke(std::move(call));
        std::unique_lock lock(waiter->mutex);
        waiter->cv.wait(lock, [&] { return waiter->done; });
        answered += waiter->json_answer;
    }
    if (answered != state.iterations()) {
        state.SkipWithError("a call was not answered with JSON");
    }
}
BENCHMARK(BM_bound_async_call)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_dispatched_call", "BM_direct_call", "dispatched / direct"},
         {"BM_bound_async_call", "BM_direct_async_call", "bound async (5 args) / direct task"}});
}

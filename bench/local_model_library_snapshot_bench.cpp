// The page's library snapshot through the invoke handler
// (local_model_library_snapshot: the support check, the library state, the
// store opened afresh, the registry, every manifest it names and the
// catalogue cache, written as one JSON answer) against opening the store,
// PackageStore::snapshot and one JSON write of the registry it returns.
// The library holds 256 installed packages and 64 saved configurations.

#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "../tests/src/local_models/package_fixture.hpp"
#include "commands/local_model_library.hpp"
#include "interleaved_ratios.hpp"
#include "ipc/dispatch.hpp"
#include "local_models/local_video_state.hpp"
#include "local_models/package_store.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavik;

constexpr int kPackages = 256;
constexpr int kConfigurations = 64;

class LibraryBenchApp : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const nlohmann::json&) override { return true; }
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

struct Library {
    fs::path folder;  // the library folder
    LibraryBenchApp app;
    ipc::CommandDispatcher dispatcher;
    std::string failure;
};

// A private data folder with the library filled once.
Library& library() {
    static Library* made = [] {
        auto* lib = new Library;
        char base[] = "/tmp/tavik-library-bench-XXXXXX";
        if (::mkdtemp(base) == nullptr) std::abort();
        ::setenv("XDG_DATA_HOME", base, 1);
        lib->folder = fs::path(base) / "tavik" / "local-video";
        fs::create_directories(lib->folder);
        auto store = local_models::PackageStore::open(lib->folder, "0.80.0");
        if (!store) {
            lib->failure = store.error();
            return lib;
        }
        for (int i = 0; i < kPackages && lib->failure.empty(); ++i) {
            auto m = local_models::test::manifest();
            m["id"] = "local:bench-" + std::to_string(i);
            const std::string bytes = local_models::test::bytes(m);
            const std::string digest = utils::sha256_hex(bytes);
            auto staged = store->stage(bytes, digest, bytes.size());
            auto active = staged ? store->activate_inner(m["id"].get<std::string>(), digest, std::nullopt)
                                 : std::expected<local_models::Installation, std::string>(std::unexpected(staged.error()));
            if (!active) lib->failure = active.error();
            if (active && i < kConfigurations) {
                auto saved = store->clone_configuration_inner(m["id"].get<std::string>(), digest, "t2v",
                                                              "Saved " + std::to_string(i), std::nullopt);
                if (!saved) lib->failure = saved.error();
            }
        }
        lib->app.managed().manage(std::make_shared<local_models::LocalVideoState>(lib->folder));
        auto client = server::TavikServerClient::create(server::ServerConfig{"http://127.0.0.1:9/", ""});
        if (!client) std::abort();
        lib->app.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client)));
        if (!commands::local_model_library::register_local_model_library_commands(lib->dispatcher)) std::abort();
        return lib;
    }();
    return *made;
}

// One dispatched call, waited for; the JSON text or none.
std::optional<std::string> dispatched_snapshot(Library& lib) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ipc::Answer> answer;
    ipc::IpcCall call{"local_model_library_snapshot", nlohmann::json::object(), "main", &lib.app,
                      ipc::Reply([&](ipc::Answer a) {
                          std::lock_guard<std::mutex> lock(m);
                          answer = std::move(a);
                          cv.notify_one();
                      })};
    lib.dispatcher.invoke(std::move(call));
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    if (const auto* json = std::get_if<ipc::AnswerJson>(&*answer)) return json->text;
    return std::nullopt;
}

std::optional<std::string> store_snapshot_text(const Library& lib) {
    auto store = local_models::PackageStore::open(lib.folder, "0.80.0");
    if (!store) return std::nullopt;
    auto registry = store->snapshot();
    if (!registry) return std::nullopt;
    auto text = json::to_text(*registry);
    if (!text) return std::nullopt;
    return std::move(*text);
}

void BM_SnapshotCommand(benchmark::State& state) {
    Library& lib = library();
    if (!lib.failure.empty()) {
        state.SkipWithError(lib.failure.c_str());
        return;
    }
    // What is timed must answer the registry the reference reads.
    const auto answered = dispatched_snapshot(lib);
    const auto reference = store_snapshot_text(lib);
    if (!answered || !reference) {
        state.SkipWithError("the snapshot or the reference failed");
        return;
    }
    const auto snapshot = nlohmann::json::parse(*answered);
    if (snapshot["registry"] != nlohmann::json::parse(*reference) ||
        snapshot["packages"].size() != static_cast<std::size_t>(kPackages)) {
        state.SkipWithError("the snapshot does not hold the store's registry and packages");
        return;
    }
    for (auto _ : state) {
        auto text = dispatched_snapshot(lib);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnapshotCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreSnapshotAndWrite(benchmark::State& state) {
    Library& lib = library();
    if (!lib.failure.empty()) {
        state.SkipWithError(lib.failure.c_str());
        return;
    }
    for (auto _ : state) {
        auto text = store_snapshot_text(lib);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_StoreSnapshotAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_SnapshotCommand", "BM_StoreSnapshotAndWrite",
          "local_model_library_snapshot dispatched / PackageStore::snapshot + JSON write"}},
        5, [] {
            std::error_code ignored;
            fs::remove_all(library().folder.parent_path().parent_path(), ignored);
        });
}

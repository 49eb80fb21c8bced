// A live timeline run that finds nothing to do on a synced project of
// 10,000 clips (the saved local document built and hashed, the agreed head
// loaded, the server head read and compared, no commit and no install),
// against opening that project from the catalogue in the same run. The
// server is the tests' in-process product-server stand-in on loopback. Each
// run is checked to have settled without a commit before its time counts,
// and each open to have answered the project's sequences. Target: the run
// costs at most what the open costs (opening is held to 0.3 s).

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bridge/project_workspace_files.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/project/new_open.hpp"
#include "generated_workspace.hpp"
#include "interleaved_ratios.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_live.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/token_store.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/product_server/timeline_document_routes.hpp"
#include "types/project.hpp"
#include "silent_app.hpp"

namespace {

using namespace tavik_bench;
namespace fs = std::filesystem;
namespace repo = tavik::state::local_project_repository;
using tavik::types::project_model::ProjectId;

constexpr int kClips = 10000;

void write_live_workspace(const fs::path& root, tavik::types::ProjectState project, const ProjectId& id) {
    project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    auto set = tavik::bridge::project_to_workspace_files(project, root);
    if (!set) std::abort();
    for (const auto& [path, text] : tavik::bridge::print_workspace_files(*set)) write_file(path, text);
    tavik::bridge::sidecar::AppMeta meta = tavik::bridge::sidecar::extract_app_meta(project, std::nullopt);
    meta.version = 3;
    meta.name = project.project_info.name;
    auto meta_text = tavik::bridge::sidecar::write_app_meta_pretty(meta);
    if (!meta_text) std::abort();
    auto json = nlohmann::json::parse(*meta_text);
    json["project_id"] = id.to_string();
    write_file(root / ".tavik" / "meta.json", json.dump(2) + "\n");
}

std::string open_into(const fs::path& root, const std::shared_ptr<tavik::state::app::AppState>& window,
                      SilentApp& app, std::size_t sequences) {
    auto opened = tavik::runtime::block_on(tavik::commands::project::open_project_path_with_policy(
        app, window, root.string(), std::nullopt, std::nullopt, tavik::commands::project::OpenPolicy::Replace));
    if (!opened) return opened.error().to_string();
    if (!*opened) return "the open declined";
    if ((*opened)->sequences.size() != sequences) return "the open answered other sequences";
    return {};
}

class LiveFixture {
public:
    LiveFixture() {
        std::string pattern = (fs::temp_directory_path() / "tavik-live-run-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        fs::create_directories(folder_ / "runtime");
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);
        tavik::server::token_store::set_credential_dir(nullptr);
        fs::create_directories(tavik::server::token_store::sibling_path("x")->parent_path());
        catalog_ = tavik::state::LocalProjectCatalog::initialize(folder_ / "data" / "tavik");
        if (!catalog_.available()) std::abort();
        app_.managed().manage(std::make_shared<tavik::state::LocalProjectCatalogSlot>(catalog_));

        root_ = folder_ / "film";
        auto project = generated_project(root_, kClips);
        sequences_ = project.sequences.size();
        write_live_workspace(root_, std::move(project), id_);

        stand_in_.add_account("tok-bench", "acct-bench");
        timeline_ = tavik::test::StandInTimelineDocuments::install(stand_in_);
        auto client = tavik::server::TavikServerClient::create(tavik::server::ServerConfig{stand_in_.base_url(), ""});
        if (!client) std::abort();
        client_ = std::make_shared<tavik::server::TavikServerClient>(std::move(*client));
        client_->set_access_token("tok-bench");
        app_.managed().manage(client_);
        auto bearer = tavik::runtime::block_on(client_->capture_account_bearer("en"));
        if (!bearer) std::abort();
        bearer_ = *bearer;

        if (const std::string failed = open_into(root_, window_, app_, sequences_); !failed.empty()) {
            std::fprintf(stderr, "the first open failed: %s\n", failed.c_str());
            std::abort();
        }
        repo::SqliteProjectSync sync(catalog_.repository().value());
        if (!sync.set_project_sync_mode(id_, repo::ProjectSyncMode::synced(bearer_.user_id), bearer_.base_url)) {
            std::abort();
        }
        // The first run publishes the document, the second agrees on it.
        for (int run = 0; run < 2; ++run) {
            if (const std::string failed = live_run(); !failed.empty()) {
                std::fprintf(stderr, "the first live runs failed: %s\n", failed.c_str());
                std::abort();
            }
        }
    }
    ~LiveFixture() { fs::remove_all(folder_); }
    LiveFixture(const LiveFixture&) = delete;
    LiveFixture& operator=(const LiveFixture&) = delete;

    // One run; empty when it settled without committing anything.
    std::string live_run() {
        auto outcome = tavik::runtime::block_on(
            tavik::commands::project::project_sync_timeline_live::run(app_, *window_, *client_, bearer_, id_));
        if (!outcome) return outcome.error();
        if (*outcome) return "the run was deferred";
        if (!timeline_->accepted_commits(id_.to_string()).empty()) return "the run committed";
        return {};
    }
    std::string open_other() { return open_into(root_, other_window_, app_, sequences_); }

private:
    fs::path folder_;
    fs::path root_;
    ProjectId id_ = ProjectId::random();
    std::size_t sequences_ = 0;
    SilentApp app_;
    tavik::state::LocalProjectCatalog catalog_ = tavik::state::LocalProjectCatalog::unavailable("unset");
    tavik::test::ProductServerStandIn stand_in_;
    std::shared_ptr<tavik::test::StandInTimelineDocuments> timeline_;
    std::shared_ptr<tavik::server::TavikServerClient> client_;
    tavik::server::AccountBearer bearer_;
    std::shared_ptr<tavik::state::app::AppState> window_ = untitled_window();
    std::shared_ptr<tavik::state::app::AppState> other_window_ = untitled_window();
};

LiveFixture& live_fixture() {
    static LiveFixture f;
    return f;
}

void no_change_live_run(benchmark::State& state) {
    for (auto _ : state) {
        const std::string failed = live_fixture().live_run();
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
    }
}

void open_from_catalog(benchmark::State& state) {
    for (auto _ : state) {
        const std::string failed = live_fixture().open_other();
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("TAVIK_LOG", "warn", 0);
    live_fixture();
    benchmark::RegisterBenchmark("live_run_no_change_10000", no_change_live_run)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("open_catalog_10000", open_from_catalog)->Unit(benchmark::kMillisecond)->UseRealTime();
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"live_run_no_change_10000", "open_catalog_10000", "no-change live run / open, 10000 clips", 1.0}});
}

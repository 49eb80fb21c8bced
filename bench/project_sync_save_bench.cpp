// What Project Sync adds to an unchanged save of a 10,000-clip project:
// the catalogue call that records the save's timeline transaction (the
// timeline's hash, the path bindings and the stored head compared, no
// commit), against the floor of the canonical JSON writing and BLAKE3
// hashing of that same timeline document alone, in alternating runs. Every
// save pays the hash; the rest should be small beside it. Both sides take
// a fresh copy of the document, work on a run-time thread and free their
// copies on the blocking pool, so neither walks a tree laid out better in
// memory than the other's.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/post.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "generated_workspace.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "types/project_model/ids.hpp"

namespace {

namespace fs = std::filesystem;
namespace repo = tavik::state::local_project_repository;
using tavik::commands::project::TimelinePersistence;
using tavik::types::project_model::DocumentKind;
using tavik::types::project_model::ProjectId;

// A catalogue holding the project with its timeline already recorded once,
// so every later call is an unchanged save.
struct SavedProject {
    fs::path root;
    tavik::state::LocalProjectCatalog catalog = tavik::state::LocalProjectCatalog::unavailable("not opened");
    ProjectId id = ProjectId::random();
    tavik::types::ProjectState project;
    TimelinePersistence persistence;
    bool ready = false;
    std::string why = "the project could not be saved once";

    SavedProject() {
        std::string pattern = (fs::temp_directory_path() / "tavik-sync-save-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        catalog = tavik::state::LocalProjectCatalog::initialize(root / "data");
        auto repository = catalog.repository();
        if (!repository) return;
        fs::create_directories(root / "project");
        project = tavik_bench::generated_project(root / "project", tavik_bench::kSmall);
        // Registered as an open or a creation registers it: adopted with
        // its Timeline document.
        auto adoption = tavik::runtime::block_on(tavik::commands::project::build_workspace_adoption_with_canvas(
            std::nullopt, id.uuid(), root / "project", project));
        if (!adoption) {
            why = adoption.error().to_string();
            return;
        }
        adoption->ownership = repo::CatalogProjectOwnership::personal();
        if (auto adopted = (*repository)->adopt_workspace(*adoption); !adopted) {
            why = adopted.error().to_string();
            return;
        }
        auto made = tavik::commands::project::timeline_persistence(project);
        if (!made) {
            why = made.error().to_string();
            return;
        }
        persistence = std::move(*made);
        auto saved = save_once(persistence);
        if (!saved) why = saved.error().to_string();
        ready = saved.has_value() && head().has_value();
    }
    ~SavedProject() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    tavik::Result<void> save_once(TimelinePersistence handed) const {
        return tavik::runtime::block_on(
            tavik::commands::project::project_sync_catalog::persist_timeline_transaction_in_catalog(
                catalog, project, "save", id, std::move(handed), std::nullopt, nlohmann::json::array()));
    }
    bool save(TimelinePersistence handed) const { return save_once(std::move(handed)).has_value(); }
    // The stored timeline head (its revision and hash) and the settings
    // document's revision: an unchanged save moves neither.
    struct Heads {
        std::uint64_t timeline_revision = 0;
        std::string timeline_hash;
        std::uint64_t settings_revision = 0;
        friend bool operator==(const Heads&, const Heads&) = default;
    };
    std::optional<Heads> head() const {
        auto repository = catalog.repository();
        if (!repository) return std::nullopt;
        auto timeline = repo::load_project_document_by_key(**repository, id, DocumentKind::Timeline, "");
        auto settings = repo::load_project_document_by_key(**repository, id, DocumentKind::ProjectSettings, "");
        if (!timeline || !*timeline || !settings || !*settings) return std::nullopt;
        return Heads{(*timeline)->revision.value, (*timeline)->content_hash, (*settings)->revision.value};
    }
};

SavedProject& saved() {
    static SavedProject project;
    return project;
}

void BM_UnchangedSaveTransaction(benchmark::State& state) {
    SavedProject& p = saved();
    const auto before = p.head();
    if (!p.ready || !before) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        // The save hands its own timeline over; the copy made for each run
        // here is no part of what is measured.
        state.PauseTiming();
        TimelinePersistence handed = p.persistence;
        state.ResumeTiming();
        ok = p.save(std::move(handed)) && ok;
    }
    const auto after = p.head();
    auto reference = repo::state_content_hash(p.persistence.snapshot);
    if (!ok || after != before || !reference || *reference != before->timeline_hash) {
        state.SkipWithError("the unchanged save failed, committed, or stored another hash");
    }
}
BENCHMARK(BM_UnchangedSaveTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanonicalHashOfTheTimeline(benchmark::State& state) {
    SavedProject& p = saved();
    if (!p.ready) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    std::string hash;
    std::optional<nlohmann::json> handed;
    for (auto _ : state) {
        // The copy the save is handed, made outside the timing, hashed where
        // the save hashes it (on a run-time thread), and the one before it
        // freed as the save frees it (on the blocking pool): a tree is
        // slower to walk when it was allocated from memory freed in another
        // thread, and both sides walk trees allocated alike.
        state.PauseTiming();
        if (handed) {
            asio::post(tavik::runtime::blocking_pool(), [old = std::move(*handed)]() mutable {
                nlohmann::json released = std::move(old);
            });
        }
        handed = p.persistence.snapshot;
        state.ResumeTiming();
        auto computed = tavik::runtime::block_on(
            [&]() -> tavik::runtime::Task<repo::RepositoryResult<std::string>> {
                co_return repo::state_content_hash(*handed);
            }());
        if (!computed) {
            state.SkipWithError("hashing failed");
            return;
        }
        hash = std::move(*computed);
        benchmark::DoNotOptimize(hash);
    }
    const auto head = p.head();
    if (!head || head->timeline_hash != hash) state.SkipWithError("the hash is not the stored one");
}
BENCHMARK(BM_CanonicalHashOfTheTimeline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_UnchangedSaveTransaction", "BM_CanonicalHashOfTheTimeline",
          "unchanged save's catalogue transaction of 10,000 clips / canonical JSON + BLAKE3 of its timeline"}});
}

// Loading a document's head from its current-state row (one read, one
// parse) against materialising it from the full checkpoint and the 49
// patches after it, the longest chain the checkpoint rule lets a head have.
// The document is a ~0.7 MB timeline state; each of the 49 commits changes
// 1 % of its leaves.

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/mod.hpp"

namespace {

namespace lpr = tavik::state::local_project_repository;
using nlohmann::json;
using tavik::types::project_model::DocumentId;
using tavik::types::project_model::ProjectId;
using tavik::types::project_model::RevisionId;
using tavik::types::project_model::RevisionNumber;

constexpr std::uint64_t head_revision = 49;
constexpr std::uint32_t schema_version = 1;

// 100 tracks of 50 clips with 6 leaves each: 30,000 leaves, about 0.7 MB.
json timeline_state() {
    json tracks = json::array();
    for (int t = 0; t < 100; ++t) {
        json clips = json::array();
        for (int c = 0; c < 50; ++c) {
            clips.push_back({{"id", "clip-" + std::to_string(t) + "-" + std::to_string(c)},
                             {"start", t * 1000 + c * 48},
                             {"duration", 48},
                             {"label", "take " + std::to_string(c) + " of the long scene name"},
                             {"note", "a note of some length to give the clip a realistic size"},
                             {"gain", 0}});
        }
        tracks.push_back({{"id", "track-" + std::to_string(t)}, {"clips", std::move(clips)}});
    }
    return {{"tracks", std::move(tracks)}};
}

// Commit `n` rewrites every hundredth leaf, starting at a leaf of its own,
// so each patch touches 1 % of the state.
void edit(json& state, std::uint64_t n) {
    std::uint64_t leaf = 0;
    for (auto& track : state["tracks"]) {
        for (auto& clip : track["clips"]) {
            for (auto& [key, value] : clip.items()) {
                if (leaf++ % 100 == n % 100 && key != "id") value = "edit " + std::to_string(n);
            }
        }
    }
}

lpr::CommitDocumentRequest commit(const DocumentId& document, std::uint64_t base, json state) {
    lpr::CommitDocumentRequest r;
    r.commit_id = RevisionId::random();
    r.document_id = document;
    r.expected_revision = RevisionNumber{base};
    tavik::types::project_model::OperationEnvelope op;
    op.operation_id = tavik::utils::Uuid::v4();
    op.document_id = document;
    op.base_revision = r.expected_revision;
    op.actor = {"bench", tavik::types::project_model::ActorKind::User, "bench-device"};
    op.payload = {{"kind", "edit"}};
    r.operations.push_back(std::move(op));
    r.content_hash = lpr::state_content_hash(state).value();
    r.snapshot = std::move(state);
    return r;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "setup failed: %s\n", why.c_str());
    std::abort();
}

struct Setup {
    std::filesystem::path dir;
    std::shared_ptr<lpr::SqliteProjectRepository> repo;
    DocumentId document = DocumentId::random();
    json head;
    std::size_t head_bytes = 0;

    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-head-load-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
        dir = pattern;
        repo = lpr::initialize_sqlite(dir).value();
        const auto project = ProjectId::random();
        (void)repo->with_connection([&](const lpr::sqlite::Connection& c) {
            return c.execute("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES (?1, 'B', 't', 't')",
                             project.to_string());
        });
        head = timeline_state();
        if (auto made = lpr::create_keyed_document(*repo, project, document,
                                                   tavik::types::project_model::DocumentKind::Timeline, "",
                                                   schema_version, head, lpr::state_content_hash(head).value());
            !made) {
            fail(made.error().to_string());
        }
        for (std::uint64_t n = 1; n <= head_revision; ++n) {
            edit(head, n);
            if (auto done = lpr::commit_document(*repo, commit(document, n - 1, head)); !done) {
                fail(done.error().to_string());
            }
        }
        head_bytes = lpr::compact_json(head).value().size();
        // Both sides must read the same chain: one checkpoint, 49 patches.
        auto checked = repo->with_connection([&](const lpr::sqlite::Connection& c) -> lpr::sqlite::Result<bool> {
            auto full = c.query_int64("SELECT COUNT(*) FROM revisions WHERE document_id = ?1 AND snapshot_kind = 'full'",
                                      document.to_string());
            if (!full) return std::unexpected(full.error());
            auto built = lpr::current_state::materialize_revision_state(c, document, RevisionNumber{head_revision});
            if (!built) return std::unexpected(built.error());
            return *full == 1 && *built && **built == head;
        });
        if (!checked || !*checked) fail("the head is not one checkpoint and 49 patches");
    }
    ~Setup() {
        repo.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_load_head_from_current_state(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto loaded = s.repo->with_connection([&](const lpr::sqlite::Connection& c) {
            return lpr::current_state::load_current_snapshot(c, s.document, schema_version,
                                                             RevisionNumber{head_revision});
        });
        if (!loaded) state.SkipWithError(loaded.error().to_string().c_str());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_load_head_from_current_state)->Unit(benchmark::kMillisecond);

void BM_materialize_from_checkpoint(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto built = s.repo->with_connection([&](const lpr::sqlite::Connection& c) {
            return lpr::current_state::materialize_revision_state(c, s.document, RevisionNumber{head_revision});
        });
        if (!built || !*built) state.SkipWithError("materialisation failed");
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_materialize_from_checkpoint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_load_head_from_current_state", "BM_materialize_from_checkpoint",
          "head from the current-state row / checkpoint plus 49 patches"}},
        [] { std::printf("head state text: %zu bytes\n", setup().head_bytes); });
}

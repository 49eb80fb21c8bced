// Committing an operation revision of a ~1 MB timeline state that differs
// from its head in 1 % of its leaves (diff, request hash, revision,
// operation, head and current-state rows in one transaction), against one
// plain INSERT of the same state text into a scratch table of the same
// database. Commits alternate between two states, so every one carries a
// 1 % patch; every fiftieth revision is a full checkpoint, as in use.

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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

// 100 tracks of 50 clips with 6 leaves each: 30,000 leaves, about 1 MB.
json timeline_state() {
    json tracks = json::array();
    for (int t = 0; t < 100; ++t) {
        json clips = json::array();
        for (int c = 0; c < 50; ++c) {
            clips.push_back({{"id", "clip-" + std::to_string(t) + "-" + std::to_string(c)},
                             {"start", t * 1000 + c * 48},
                             {"duration", 48},
                             {"media_ref", "7f1c2d4e-0000-4000-8000-" + std::to_string(100000000000 + t * 50 + c)},
                             {"label", "take " + std::to_string(c) + " of the long scene name"},
                             {"note", "a note of some length to give the clip a realistic size"}});
        }
        tracks.push_back({{"id", "track-" + std::to_string(t)}, {"clips", std::move(clips)}});
    }
    return {{"tracks", std::move(tracks)}};
}

// Every hundredth leaf changed.
json edited(json state) {
    int leaf = 0;
    for (auto& track : state["tracks"]) {
        for (auto& clip : track["clips"]) {
            for (auto& [key, value] : clip.items()) {
                if (leaf++ % 100 == 0 && key != "media_ref") value = "edited " + std::to_string(leaf);
            }
        }
    }
    return state;
}

struct Setup {
    std::filesystem::path dir;
    std::shared_ptr<lpr::SqliteProjectRepository> repo;
    DocumentId document = DocumentId::random();
    json states[2];
    std::string text;
    std::uint64_t head = 0;

    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-commit-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        repo = lpr::initialize_sqlite(dir).value();
        const auto project = ProjectId::random();
        (void)repo->with_connection([&](const lpr::sqlite::Connection& c) {
            (void)c.exec("CREATE TABLE scratch(state_json TEXT NOT NULL)");
            return c.execute("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES (?1, 'B', 't', 't')",
                             project.to_string());
        });
        states[0] = timeline_state();
        states[1] = edited(states[0]);
        text = lpr::compact_json(states[1]).value();
        (void)lpr::create_keyed_document(*repo, project, document, tavik::types::project_model::DocumentKind::Timeline, "",
                                   1, states[0], lpr::state_content_hash(states[0]).value())
            .value();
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

void BM_commit_operation_revision(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        // Building the request (a copy of the state) is the caller's cost.
        state.PauseTiming();
        lpr::CommitDocumentRequest r;
        r.commit_id = RevisionId::random();
        r.document_id = s.document;
        r.expected_revision = RevisionNumber{s.head};
        tavik::types::project_model::OperationEnvelope op;
        op.operation_id = tavik::utils::Uuid::v4();
        op.document_id = s.document;
        op.base_revision = r.expected_revision;
        op.actor = {"bench", tavik::types::project_model::ActorKind::User, "bench-device"};
        op.payload = {{"kind", "edit"}};
        r.operations.push_back(std::move(op));
        r.snapshot = s.states[(s.head + 1) % 2];
        r.content_hash = "bench";
        state.ResumeTiming();
        auto done = lpr::commit_document(*s.repo, r);
        if (!done) state.SkipWithError(done.error().to_string().c_str());
        ++s.head;
    }
}
BENCHMARK(BM_commit_operation_revision)->Unit(benchmark::kMillisecond);

void BM_plain_insert(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto done = s.repo->with_connection([&](const lpr::sqlite::Connection& c) {
            return c.execute("INSERT INTO scratch(state_json) VALUES (?1)", s.text);
        });
        if (!done) state.SkipWithError(done.error().to_string().c_str());
    }
}
BENCHMARK(BM_plain_insert)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_commit_operation_revision", "BM_plain_insert", "operation commit / plain INSERT of the state"}},
        [] { std::printf("state text: %zu bytes\n", setup().text.size()); });
}

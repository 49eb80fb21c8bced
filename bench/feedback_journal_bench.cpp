// Keeping one error report in a full journal (100 records): the journal
// lists and reads every record to rank them for eviction, evicts one, then
// writes the new record atomically. The reference is the atomic write of
// the same record alone. The last line gives their ratio: what the journal's
// limits cost on top of the write itself.

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "server/feedback_outbox.hpp"
#include "utils/atomic_write.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace outbox = tavik::server::feedback_outbox;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-journal-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

outbox::Record sample_record() {
    outbox::Record record;
    record.kind = "error_report";
    record.message = "Export failed after 3 tries (job 1a2b3c4d5e6f) while writing /tmp/out.mp4";
    record.category = "export";
    record.context["event"] = "export";
    record.context["tool_name"] = "render";
    record.context["stack"] = std::string(1200, 's');
    record.incident_id = tavik::utils::Uuid::v4().to_simple_string();
    record.attempts = 1;
    return record;
}

void BM_SaveIntoFullJournal(benchmark::State& state) {
    const fs::path dir = scratch_dir() / "journal";
    for (std::size_t i = 0; i < outbox::kMaxJournalFiles; ++i) {
        outbox::Record record = sample_record();
        const fs::path path = dir / (*record.incident_id + ".json");
        if (!tavik::runtime::block_on(outbox::save_record(dir, path, record))) {
            state.SkipWithError("journal could not be filled");
            return;
        }
    }
    for (auto _ : state) {
        outbox::Record record = sample_record();
        const fs::path path = dir / (*record.incident_id + ".json");
        auto saved = tavik::runtime::block_on(outbox::save_record(dir, path, std::move(record)));
        if (!saved) {
            state.SkipWithError(saved.error().to_string().c_str());
            break;
        }
    }
}
BENCHMARK(BM_SaveIntoFullJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AtomicWriteOfTheRecord(benchmark::State& state) {
    const fs::path dir = scratch_dir() / "single";
    const std::string bytes = *tavik::json::to_text(sample_record());
    for (auto _ : state) {
        const fs::path path = dir / (tavik::utils::Uuid::v4().to_simple_string() + ".json");
        auto written = tavik::runtime::block_on(tavik::utils::write_bytes_atomic_with_mode(path, bytes, 0600));
        if (!written) {
            state.SkipWithError(written.error().to_string().c_str());
            break;
        }
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}
BENCHMARK(BM_AtomicWriteOfTheRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_SaveIntoFullJournal", "BM_AtomicWriteOfTheRecord", "full-journal save / one atomic write"}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}

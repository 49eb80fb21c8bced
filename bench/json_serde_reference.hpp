#pragma once
// serde_json's typed reading and writing of the JSON benchmarks' document:
// the Rust program in bench/json_reference/, built at run time with cargo,
// offline from Debian's crates, into a scratch folder, and run on the same
// document text. Each run reads and writes the document a few times and
// reports its medians; a run counts only when it read the records the C++
// side holds (clip count and checksum), its reads and writes were stable,
// and it wrote back exactly the document text (so both sides wrote the same
// bytes). Without cargo or those crates the reference is missing and says
// why; nothing in CI needs it, since CI does not run the benchmarks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <benchmark/benchmark.h>

#include "json_bench_records.hpp"
#include "utils/uuid.hpp"

#ifndef TAVIK_JSON_REFERENCE_DIR
#error "TAVIK_JSON_REFERENCE_DIR names bench/json_reference (bench/CMakeLists.txt)"
#endif

namespace bench_json {

class SerdeReference {
public:
    struct Times {
        double read_seconds = 0;
        double write_seconds = 0;
    };

    // Builds the reference and hands it `text`, the document whose records
    // have `clips` clips and checksum `sum`.
    SerdeReference(std::string_view text, std::size_t clips, std::uint64_t sum)
        : clips_(clips), checksum_(sum) {
        namespace fs = std::filesystem;
        std::error_code ec;
        scratch_ = fs::temp_directory_path(ec) / ("tavik-json-reference-" + tavik::utils::Uuid::v4().to_string());
        if (ec || !fs::create_directory(scratch_, ec) || ec) {
            problem_ = "no scratch folder: " + ec.message();
            scratch_.clear();
            return;
        }
        fs::permissions(scratch_, fs::perms::owner_all, fs::perm_options::replace, ec);
        // A copy, so that cargo's lock file and build land in the scratch
        // folder rather than in the source tree.
        const fs::path project = scratch_ / "project";
        fs::copy(TAVIK_JSON_REFERENCE_DIR, project, fs::copy_options::recursive, ec);
        if (ec) {
            problem_ = std::string("cannot copy ") + TAVIK_JSON_REFERENCE_DIR + ": " + ec.message();
            return;
        }
        document_ = scratch_ / "document.json";
        {
            std::ofstream out(document_, std::ios::binary);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            if (!out.flush()) {
                problem_ = "cannot write " + document_.string();
                return;
            }
        }
        if (std::system("command -v cargo > /dev/null 2>&1") != 0) {
            problem_ = "cargo is not installed";
            return;
        }
        const fs::path log = scratch_ / "cargo.log";
        const std::string build = "cd " + quoted(project.string()) +
                                  " && cargo build --offline --release --target-dir " +
                                  quoted((scratch_ / "target").string()) + " > " + quoted(log.string()) + " 2>&1";
        if (std::system(build.c_str()) != 0) {
            problem_ = "cargo build failed (are librust-serde-json-dev and librust-serde-derive-dev installed?):\n" +
                       last_lines(log);
            return;
        }
        program_ = scratch_ / "target" / "release" / "json_reference";
    }
    ~SerdeReference() {
        if (!scratch_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(scratch_, ec);
        }
    }
    SerdeReference(const SerdeReference&) = delete;
    SerdeReference& operator=(const SerdeReference&) = delete;

    // Empty when the reference can run, else why it is missing.
    const std::string& problem() const { return problem_; }

    // One run of `runs` reads and `runs` writes: their medians, or nothing
    // (and problem() says why) when the run failed or read other records.
    std::optional<Times> run(int runs) {
        if (!problem_.empty()) return std::nullopt;
        const std::string command =
            quoted(program_.string()) + " " + quoted(document_.string()) + " " + std::to_string(runs);
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            problem_ = "cannot start " + program_.string();
            return std::nullopt;
        }
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        const int status = pclose(pipe);
        std::istringstream lines(output);
        std::string key;
        std::size_t clips = 0;
        std::string sum;
        std::string round_trip;
        std::string same_text;
        double read_ns = 0;
        double write_ns = 0;
        while (lines >> key) {
            if (key == "clips") lines >> clips;
            else if (key == "checksum") lines >> sum;
            else if (key == "round_trip") lines >> round_trip;
            else if (key == "same_text") lines >> same_text;
            else if (key == "read_ns_median") lines >> read_ns;
            else if (key == "write_ns_median") lines >> write_ns;
        }
        char expected_sum[17];
        std::snprintf(expected_sum, sizeof expected_sum, "%016llx", static_cast<unsigned long long>(checksum_));
        if (status != 0) {
            problem_ = "the reference failed (status " + std::to_string(status) + ")";
        } else if (clips != clips_ || sum != expected_sum) {
            problem_ = "the reference read other records: " + std::to_string(clips) + " clips, checksum " + sum +
                       " (expected " + std::to_string(clips_) + ", " + expected_sum + ")";
        } else if (round_trip != "ok") {
            problem_ = "the reference's reads or writes did not round-trip";
        } else if (same_text != "yes") {
            problem_ = "the reference wrote other text than the document";
        } else if (read_ns <= 0 || write_ns <= 0) {
            problem_ = "the reference printed no times";
        }
        if (!problem_.empty()) return std::nullopt;
        return Times{read_ns / 1e9, write_ns / 1e9};
    }

private:
    static std::string quoted(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out += c;
            }
        }
        return out + "'";
    }
    static std::string last_lines(const std::filesystem::path& log) {
        std::ifstream in(log);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }

    std::size_t clips_;
    std::uint64_t checksum_;
    std::filesystem::path scratch_;
    std::filesystem::path document_;
    std::filesystem::path program_;
    std::string problem_;
};

// The benchmarks' document, about 20 MB once written.
inline const Document& benchmark_document() {
    static const Document doc = make_document(20u << 20);
    return doc;
}

// Its compact text, which the reference reads and must write back.
inline const std::string& benchmark_text() {
    static const std::string text = *tavik::json::to_text(benchmark_document());
    return text;
}

inline SerdeReference& serde_reference() {
    static SerdeReference reference(benchmark_text(), benchmark_document().clips.size(),
                                    checksum(benchmark_document()));
    return reference;
}

// One reference run of `runs` reads and writes per iteration, its median
// `side` (read or write) taken as the iteration's time: a benchmark with
// UseManualTime()->Iterations(1), so that each repetition is one run.
inline void time_serde(benchmark::State& state, int runs, double SerdeReference::Times::*side) {
    for (auto _ : state) {
        auto times = serde_reference().run(runs);
        if (!times) {
            state.SkipWithError(("serde_json reference: " + serde_reference().problem()).c_str());
            break;
        }
        state.SetIterationTime((*times).*side);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmark_text().size()));
}

// After the ratios: why the reference's ratio is missing, if it is.
inline void report_missing_serde() {
    if (!serde_reference().problem().empty()) {
        std::printf("serde_json reference missing: %s\n", serde_reference().problem().c_str());
    }
}

}  // namespace bench_json

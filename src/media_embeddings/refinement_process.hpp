#pragma once
// The reranker worker seen from the application: one short-lived process
// per job (a preparation run, or the scoring of one request), one request
// line in, one answer line out, then exit; and the readiness receipt
// `ready.json` that says an installed engine was prepared for exactly the
// scripts, engine lock, pins and build profile this build carries.
//
// Every run is started with "--asset-cache", so the worker answers an
// envelope {result, verified_assets}: the certificate of the model files it
// proved is kept in memory (refinement_assets) and handed to the next run,
// which then need not hash the weights again. A rejected envelope drops the
// certificate, so the next run hashes in full.
//
// The answer is read before the exit status: a worker that dies without
// answering (a failure, its memory watchdog, a kill) reads as "Refinement
// stopped or exceeded response limit"; "Native refinement failed" means an
// answer came but the process did not end cleanly.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "media_embeddings/error.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "media_embeddings/refinement_stop.hpp"
#include "runtime/runtime.hpp"

namespace tavik::media_embeddings::refinement_process {

inline constexpr std::string_view FOLDER = "refinement";
inline constexpr std::string_view BUILD_PROFILE = "cpu-metal-cache-default-v1";
inline constexpr std::string_view ENGINE = "0.3.36";
// The longest answer line, its line feed included.
inline constexpr std::size_t kAnswerLimit = 16384;

// The refinement folder of a runtime folder.
std::filesystem::path folder(const std::filesystem::path& root);
// The engine's interpreter.
std::filesystem::path python(const std::filesystem::path& root);
// SHA-256 of the three worker scripts and the engine lock, concatenated.
std::string script_digest();
// Whether the engine is installed and prepared for exactly this build;
// every problem reads as false.
bool ready(const std::filesystem::path& root);

// The worker's envelope `result` for `request`, or for a preparation run
// without one. Blocking: runs on the blocking pool inside `launch`.
Expected<nlohmann::json> run(const std::filesystem::path& root,
                             const std::optional<refinement_contract::Request>& request, refinement_stop::Stop* stop);
tavik::runtime::Task<Expected<nlohmann::json>> launch(std::filesystem::path root,
                                                      std::optional<refinement_contract::Request> request,
                                                      std::shared_ptr<refinement_stop::Stop> stop = nullptr);
// One preparation run and its receipt written as `ready.json`.
tavik::runtime::Task<Expected<void>> prepare(std::filesystem::path root, std::shared_ptr<refinement_stop::Stop> stop = nullptr);

// The reranker's scripts, written into the refinement folder before every run.
std::string_view worker_script();  // worker_refinement.py
std::string_view assets_script();  // worker_refinement_assets.py

}  // namespace tavik::media_embeddings::refinement_process

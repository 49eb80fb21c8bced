#pragma once
// The application side of the face worker: its runtime folder, the worker
// script and lock written out before every start, the one-time preparation
// that has the worker fetch and verify its two pinned weight files, the
// ready receipt, and the one-request, one-answer scoring run.
//
// Face work on a runtime folder goes one start at a time: every start
// rewrites the script, the lock and worker.log, so two at once would run
// a script another start is replacing and mix their logs. The worker leads
// its own process group, which is killed when a run outlives its limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "face_identity/error.hpp"
#include "face_identity/verdict.hpp"
#include "media_embeddings/worker_process.hpp"
#include "runtime/runtime.hpp"

namespace tavik::face_identity::runtime {

inline constexpr std::uint64_t kDetectorBytes = 232589;
inline constexpr std::uint64_t kRecognizerBytes = 260694151;

struct ReferenceFace {
    std::size_t source = 0;
    std::optional<std::string> crop;
};

struct Scores {
    std::uint64_t reference_faces = 0;
    std::vector<ReferenceFace> references;
    std::vector<std::vector<verdict::FaceScore>> frames;
};

struct Limits {
    std::chrono::milliseconds prepare{std::chrono::seconds(1800)};
    std::chrono::milliseconds score{std::chrono::seconds(180)};
};
// The process-wide limits; tests shorten them.
Limits& limits();

std::string_view worker_script();  // worker_face.py
std::string_view worker_lock();    // worker_face.py.lock

std::string script_digest();
bool weights_present(const std::filesystem::path& folder);
bool ready(const std::filesystem::path& folder);
bool usable(const std::filesystem::path& folder);
// The last non-blank line of a worker's output as one JSON value.
Expected<nlohmann::json> last_json_line(std::string_view bytes);
// Writes the script, the lock and an empty worker.log, then the command.
Expected<media_embeddings::worker_process::Command> worker(const std::filesystem::path& uv,
                                                          const std::filesystem::path& folder, bool offline,
                                                          bool prepare);
tavik::runtime::Task<Expected<void>> prepare(std::filesystem::path folder);
tavik::runtime::Task<Expected<Scores>> score(std::filesystem::path folder, std::vector<std::string> references,
                                             std::vector<std::string> frames, std::filesystem::path crops);

}  // namespace tavik::face_identity::runtime

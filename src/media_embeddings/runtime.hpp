#pragma once
// The one resident embedding worker: its command line and environment, its
// start and readiness receipt, its retirement, and requests with their time
// limits. All requests go through the priority slot `WORKER`, one at a
// time; a search locks it in the foreground and so waits only for the
// request in progress.
//
// A request whose reply cannot be trusted any more (an error, a time-out,
// or a caller that gave up waiting) retires the worker, so that a late reply
// is never read as the answer to the next request.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "media_embeddings/error.hpp"
#include "media_embeddings/inference.hpp"
#include "media_embeddings/priority.hpp"
#include "media_embeddings/profile.hpp"
#include "media_embeddings/worker_process.hpp"
#include "runtime/runtime.hpp"

namespace tavik::media_embeddings::runtime {

inline constexpr std::string_view MODEL = "google/embeddinggemma-2";
inline constexpr std::string_view REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b";
// A reply line holds at most this many bytes, its line feed included.
inline constexpr std::size_t kReplyLimit = 65536;

struct Limits {
    std::chrono::milliseconds ready{std::chrono::seconds(1200)};
    std::chrono::milliseconds request{std::chrono::seconds(120)};
    std::chrono::milliseconds exit_grace{std::chrono::seconds(2)};
};
// The process-wide limits; tests shorten them.
Limits& limits();

struct Worker {
    worker_process::WorkerProcess process;
    worker_process::Fd input;
    worker_process::LineReader output;
    std::filesystem::path root;
    nlohmann::json receipt;
    profile::Profile profile;
};

// The slot behind `WORKER`'s lock; touched only with the lock held.
struct Slot {
    std::shared_ptr<Worker> worker;
};

struct WorkerSlot {
    priority::PriorityMutex lock;
    Slot slot;
};
WorkerSlot& WORKER();

worker_process::Command worker_command(const std::filesystem::path& uv);
void worker_environment(worker_process::Command& command, const std::filesystem::path& root);
std::string worker_lock_digest();
bool ready(const std::filesystem::path& root);
bool resident(bool speech);
bool speech_loaded();

tavik::runtime::Task<Expected<nlohmann::json>> ensure(Slot& slot, std::filesystem::path root, bool prepare,
                                                      profile::Profile profile);
Expected<void> retire(Slot& slot);
void release_if_idle();
tavik::runtime::Task<Expected<nlohmann::json>> prepare(std::filesystem::path root, bool prepare);
tavik::runtime::Task<void> prewarm(std::filesystem::path root);
tavik::runtime::Task<Expected<inference::WindowEmbedding>> embed_window(std::filesystem::path root,
                                                                        nlohmann::json request);

// One reply line, parsed.
Expected<nlohmann::json> response(worker_process::LineReader& output,
                                  std::chrono::steady_clock::time_point deadline);

}  // namespace tavik::media_embeddings::runtime

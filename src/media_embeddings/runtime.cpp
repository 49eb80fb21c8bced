#include "media_embeddings/runtime.hpp"

#include <signal.h>
#include <sys/stat.h>


#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/resources_os.hpp"
#include "media_embeddings/shipped.hpp"
#include "media_embeddings/speech.hpp"
#include "media_embeddings/timing.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"

namespace tavik::media_embeddings::runtime {

namespace fs = std::filesystem;
using worker_process::LineReader;

namespace {

constexpr std::string_view kTarget = "tavik::media_embeddings::runtime";

// 0 no worker, 1 a Query worker, 2 a Media worker: for readers that must
// not wait for the lock.
std::atomic<std::uint8_t> RESIDENT_PROFILE{0};
std::atomic<bool> WORKER_EXISTS{false};

std::uint8_t profile_code(profile::Profile p) { return p == profile::Profile::Media ? 2 : 1; }

bool is_true(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return false;
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

bool is_string(const nlohmann::json& o, const char* key, std::string_view value) {
    if (!o.is_object()) return false;
    auto it = o.find(key);
    return it != o.end() && it->is_string() && it->get<std::string>() == value;
}

bool running(Worker& worker) {
    auto exited = worker.process.try_wait();
    return exited && !*exited;
}


// `error` with where the worker's log is; its kind, and so the prefix the
// page shows, stays (wrapping its display text would show the prefix twice).
EmbeddingError naming_log(const EmbeddingError& error, const fs::path& log) {
    std::string text = error.detail() + "; log: " + log.string();
    switch (error.kind()) {
        case EmbeddingError::Kind::Io: return EmbeddingError::io(std::move(text));
        case EmbeddingError::Kind::Json: return EmbeddingError::json(std::move(text));
        case EmbeddingError::Kind::Cache: return EmbeddingError::cache(std::move(text));
        case EmbeddingError::Kind::Download: return EmbeddingError::download(std::move(text));
        case EmbeddingError::Kind::Decode: return EmbeddingError::decode(std::move(text));
        case EmbeddingError::Kind::Image: return EmbeddingError::image(std::move(text));
        case EmbeddingError::Kind::Invalid: break;
    }
    return EmbeddingError::invalid(std::move(text));
}

Expected<nlohmann::json> read_reply(LineReader& output, std::chrono::steady_clock::time_point deadline,
                                    bool& timed_out) {
    timed_out = false;
    // A line feed past the first kReplyLimit bytes: the reply is too long.
    auto line = output.read_line(kReplyLimit, deadline);
    if (!line) {
        switch (line.error().failure) {
            case LineReader::Failure::Io: return std::unexpected(EmbeddingError::io(line.error().code));
            case LineReader::Failure::TimedOut:
                timed_out = true;
                return invalid("Embedding worker timed out");
            default: return invalid("Embedding worker stopped or exceeded response limit");
        }
    }
    auto value = nlohmann::json::parse(*line, nullptr, false);
    if (value.is_discarded()) return std::unexpected(EmbeddingError::json("malformed worker reply"));
    return value;
}

constexpr std::array<std::pair<std::string_view, std::string_view (*)()>, 5> kWorkerFiles{{
    {"worker.py", shipped::worker_script},
    {"worker.py.lock", shipped::worker_lock},
    {"worker_speech.py", shipped::worker_speech_script},
    {"worker_speech_manifest.json", shipped::worker_speech_manifest},
    {"worker_speech_licenses.txt", shipped::worker_speech_licenses},
}};

Expected<void> write_worker_files(const fs::path& root) {
    for (const auto& [name, text] : kWorkerFiles) {
        auto written = utils::write_bytes_atomic_blocking(root / name, text(), std::nullopt);
        if (!written) return std::unexpected(EmbeddingError::io(written.error().to_string()));
    }
    return {};
}

struct Started {
    std::shared_ptr<Worker> worker;
    nlohmann::json receipt;
};

// Steps 6 to 10 of a start, blocking: files, spawn, the ready line and its
// checks. Any failure after the spawn drops the process, which kills its group.
Expected<Started> start_worker(const fs::path& root, const fs::path& uv, bool online, bool prepare,
                               profile::Profile profile) {
    if (auto files = write_worker_files(root); !files) return std::unexpected(files.error());
    worker_process::Command command = worker_command(uv);
    if (!online) command.arguments.push_back("--offline");
    command.arguments.push_back("--script");
    command.arguments.push_back((root / "worker.py").string());
    command.arguments.push_back("--cache");
    command.arguments.push_back((root / "weights").string());
    if (prepare) command.arguments.push_back("--prepare");
    if (profile == profile::Profile::Query) {
        command.arguments.push_back("--profile");
        command.arguments.push_back("query");
    }
    worker_environment(command, root);
    const fs::path log = root / "worker.log";
    command.stderr_file = log;
    auto spawned = worker_process::WorkerProcess::spawn(command);
    if (!spawned) return std::unexpected(EmbeddingError::io(spawned.error()));
    auto worker = std::make_shared<Worker>(Worker{std::move(*spawned), {}, {}, root, {}, profile});
    worker->input = worker->process.take_stdin();
    if (!worker->input) return invalid("Worker stdin missing");
    auto out = worker->process.take_stdout();
    if (!out) return invalid("Worker stdout missing");
    worker->output = LineReader(std::move(out));
    bool timed_out = false;
    auto reply = read_reply(worker->output, std::chrono::steady_clock::now() + limits().ready, timed_out);
    if (!reply) {
        if (timed_out) return invalid("Model preparation timed out; log: " + log.string());
        return std::unexpected(naming_log(reply.error(), log));
    }
    if (!is_true(*reply, "ready") || !is_string(*reply, "revision", REVISION) || !profile::accepts(profile, *reply)) {
        return invalid("Unexpected local model receipt");
    }
    (*reply)["worker_lock"] = worker_lock_digest();
    if (profile == profile::Profile::Media) {
        auto written = utils::write_bytes_atomic_blocking(root / "ready.json", reply->dump(), std::nullopt);
        if (!written) return std::unexpected(EmbeddingError::io(written.error().to_string()));
    }
    worker->receipt = *reply;
    return Started{std::move(worker), std::move(*reply)};
}

// Retires the slot's worker from a caller that gave up waiting for its
// reply: the worker may still answer, and nobody may read that answer as
// their own. Its group is killed now; the reply reader, still holding the
// worker, sees the output end and lets it go.
class InFlight {
public:
    explicit InFlight(Slot& slot) : slot_(&slot) {}
    InFlight(const InFlight&) = delete;
    ~InFlight() {
        if (slot_ == nullptr) return;
        RESIDENT_PROFILE.store(0);
        if (auto worker = std::exchange(slot_->worker, nullptr)) {
            if (auto pid = worker->process.pid()) ::kill(-*pid, SIGKILL);
        }
    }
    void done() { slot_ = nullptr; }

private:
    Slot* slot_;
};

struct Reply {
    Expected<nlohmann::json> value;
    bool timed_out = false;
};

}  // namespace

Limits& limits() {
    static Limits value;
    return value;
}

WorkerSlot& WORKER() {
    // Never destroyed: a detached prewarm or search may still release the
    // lock while the process exits.
    static WorkerSlot* const slot = new WorkerSlot();
    WORKER_EXISTS.store(true, std::memory_order_release);
    return *slot;
}

worker_process::Command worker_command(const fs::path& uv) {
    worker_process::Command command;
    command.program = uv;
    command.arguments = {"--no-config", "run", "--managed-python", "--python", "3.12", "--locked", "--no-project"};
    // The editor stays responsive while a model loads or runs.
    command.nice = 10;
    return command;
}

void worker_environment(worker_process::Command& command, const fs::path& root) {
    command.working_directory = root;
    command.environment = {
        {"UV_CACHE_DIR", (root / "uv-cache").string()},
        {"UV_PYTHON_INSTALL_DIR", (root / "python").string()},
        {"HF_HUB_DISABLE_TELEMETRY", "1"},
        {"OMP_NUM_THREADS", "2"},
        {"PYTHONUTF8", "1"},
    };
}

std::string worker_lock_digest() {
    static const std::string digest = utils::sha256_hex(shipped::worker_lock());
    return digest;
}

bool ready(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_regular_file(bootstrap::executable(root), ec)) return false;
    // A receipt is a few hundred bytes; anything far larger is not one.
    auto text = utils::read_file_bytes(root / "ready.json", 1 << 16);
    if (!text) return false;
    auto receipt = nlohmann::json::parse(*text, nullptr, false);
    return !receipt.is_discarded() && is_string(receipt, "revision", REVISION) && is_true(receipt, "ready") &&
           is_string(receipt, "worker_lock", worker_lock_digest()) &&
           profile::accepts(profile::Profile::Media, receipt);
}

Expected<nlohmann::json> response(LineReader& output, std::chrono::steady_clock::time_point deadline) {
    bool timed_out = false;
    return read_reply(output, deadline, timed_out);
}

Expected<void> retire(Slot& slot) {
    RESIDENT_PROFILE.store(0);
    auto worker = std::exchange(slot.worker, nullptr);
    if (!worker) return {};
    // The worker ends when its input does.
    worker->input.reset();
    auto released = worker->process.release(limits().exit_grace);
    if (!released) return std::unexpected(EmbeddingError::io(released.error()));
    return {};
}

tavik::runtime::Task<Expected<nlohmann::json>> ensure(Slot& slot, fs::path root, bool prepare,
                                                      profile::Profile profile) {
    if (slot.worker && slot.worker->root == root) {
        auto exited = slot.worker->process.try_wait();
        if (!exited) co_return std::unexpected(EmbeddingError::io(exited.error()));
        if (!*exited && (!prepare || speech::ready(root)) &&
            (slot.worker->profile == profile::Profile::Media || profile == profile::Profile::Query)) {
            co_return slot.worker->receipt;
        }
    }
    // Waiting for a worker's exit blocks for up to its grace time.
    auto stop = [&slot] { return retire(slot); };
    if (auto retired = co_await tavik::runtime::spawn_blocking(std::move(stop)); !retired) {
        co_return std::unexpected(retired.error());
    }
    const bool is_ready = ready(root);
    if (!is_ready && !prepare) co_return invalid("Prepare local media search with Analyze media first");
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) co_return std::unexpected(EmbeddingError::io(ec));
    fs::path uv = bootstrap::executable(root);
    if (!is_ready) {
        auto installed = co_await bootstrap::install(root);
        if (!installed) co_return std::unexpected(installed.error());
        uv = *installed;
    }
    auto work = [root, uv, is_ready, prepare, profile] { return start_worker(root, uv, !is_ready, prepare, profile); };
    auto started = co_await tavik::runtime::spawn_blocking(std::move(work));
    if (!started) co_return std::unexpected(started.error());
    slot.worker = std::move(started->worker);
    RESIDENT_PROFILE.store(profile_code(profile), std::memory_order_release);
    co_return std::move(started->receipt);
}

tavik::runtime::Task<Expected<nlohmann::json>> prepare(fs::path root, bool prepare) {
    auto& worker = WORKER();
    auto guard = co_await worker.lock.lock(false);
    co_return co_await ensure(worker.slot, std::move(root), prepare, profile::Profile::Media);
}

tavik::runtime::Task<Expected<inference::WindowEmbedding>> embed_window(fs::path root, nlohmann::json request) {
    const bool query = request.is_object() && request.contains("query");
    const std::string label = query ? "search" : "index";
    auto& worker = WORKER();
    priority::PriorityMutex::Guard guard;
    {
        auto phase = timing::Phase::start(label, "model_lock");
        guard = co_await worker.lock.lock(query);
    }
    {
        auto phase = timing::Phase::start(label, "model_prepare");
        auto receipt = co_await ensure(worker.slot, root, false,
                                       query ? profile::Profile::Query : profile::Profile::Media);
        if (!receipt) co_return std::unexpected(receipt.error());
    }
    auto phase = timing::Phase::start(label, "model_request");
    const bool speech = request.is_object() && request.contains("speech") && request["speech"].is_boolean() &&
                        request["speech"].get<bool>();
    Expected<inference::WindowEmbedding> outcome = invalid("Embedding worker unavailable");
    bool timed_out = false;
    if (auto current = worker.slot.worker) {
        InFlight in_flight(worker.slot);
        const auto deadline = std::chrono::steady_clock::now() + limits().request;
        std::string line = request.dump() + "\n";
        auto exchange = [current, line = std::move(line), deadline]() -> Reply {
            if (auto written = worker_process::write_all(current->input.get(), line); !written) {
                return Reply{std::unexpected(EmbeddingError::io(written.error())), false};
            }
            Reply reply{nlohmann::json(), false};
            reply.value = read_reply(current->output, deadline, reply.timed_out);
            return reply;
        };
        Reply reply = co_await tavik::runtime::spawn_blocking(std::move(exchange));
        in_flight.done();
        timed_out = reply.timed_out;
        if (!reply.value) {
            outcome = std::unexpected(reply.value.error());
        } else if (reply.value->is_object() && reply.value->contains("error") && (*reply.value)["error"].is_string()) {
            outcome = invalid("Local embedding: " + (*reply.value)["error"].get<std::string>());
        } else {
            outcome = inference::decode(*reply.value, speech);
            if (outcome && is_true(*reply.value, "speech_model_loaded")) {
                auto& receipt = current->receipt;
                if (!receipt.contains("speech") || !receipt["speech"].is_object()) receipt["speech"] = nlohmann::json::object();
                receipt["speech"]["loaded"] = true;
            }
        }
    }
    if (timed_out) outcome = invalid("Local embedding request timed out");
    if (!outcome && worker.slot.worker) {
        auto stop = [&worker] { (void)retire(worker.slot); };
        co_await tavik::runtime::spawn_blocking(std::move(stop));
    }
    co_return outcome;
}

bool resident(bool speech) {
    if (!WORKER_EXISTS.load(std::memory_order_acquire)) return false;
    auto& worker = WORKER();
    const auto from_mirror = [speech] {
        const auto code = RESIDENT_PROFILE.load(std::memory_order_acquire);
        return code == 2 || (code == 1 && !speech);
    };
    if (worker.lock.foreground() != 0) return from_mirror();
    auto guard = worker.lock.try_lock();
    if (!guard.owns_lock()) return from_mirror();
    auto& w = worker.slot.worker;
    return w && running(*w) && (!speech || w->profile == profile::Profile::Media);
}

bool speech_loaded() {
    if (!WORKER_EXISTS.load(std::memory_order_acquire)) return false;
    auto& worker = WORKER();
    if (worker.lock.foreground() != 0) return RESIDENT_PROFILE.load(std::memory_order_acquire) == 2;
    auto guard = worker.lock.try_lock();
    if (!guard.owns_lock()) return RESIDENT_PROFILE.load(std::memory_order_acquire) == 2;
    auto& w = worker.slot.worker;
    if (!w || !running(*w)) return false;
    const auto& receipt = w->receipt;
    return receipt.contains("speech") && is_true(receipt["speech"], "loaded");
}

void release_if_idle() {
    if (!WORKER_EXISTS.load(std::memory_order_acquire)) return;
    auto& worker = WORKER();
    if (worker.lock.foreground() != 0) return;
    auto guard = worker.lock.try_lock();
    if (!guard.owns_lock() || !worker.slot.worker) return;
    log::debug(kTarget, "idle embedding worker released for memory");
    (void)retire(worker.slot);
}

tavik::runtime::Task<void> prewarm(fs::path root) {
    if (!ready(root)) co_return;
    auto& worker = WORKER();
    if (worker.lock.foreground() != 0) co_return;
    auto guard = worker.lock.try_lock();
    if (!guard.owns_lock()) co_return;
    const auto s = resources_os::snapshot();
    const bool ample = s && s->total_bytes != 0 && s->available_bytes <= s->total_bytes &&
                       s->available_bytes > 4294967295ull && !s->pressure;
    Expected<nlohmann::json> result = nlohmann::json();
    auto& w = worker.slot.worker;
    if (w && w->root == root) {
        auto exited = w->process.try_wait();
        if (!exited) {
            result = std::unexpected(EmbeddingError::io(exited.error()));
        } else if (*exited && ample) {
            result = co_await ensure(worker.slot, root, false, profile::Profile::Query);
        }
    } else if (ample) {
        result = co_await ensure(worker.slot, root, false, profile::Profile::Query);
    }
    if (!result) log::debug(kTarget, "media embedding prewarm skipped", {{"error", result.error().debug()}});
}

}  // namespace tavik::media_embeddings::runtime

#include "media_embeddings/refinement_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "media_embeddings/refinement_assets.hpp"
#include "media_embeddings/refinement_engine.hpp"
#include "media_embeddings/worker_process.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/read_file.hpp"

namespace tavik::media_embeddings::refinement_process {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStopped = "Refinement stopped or exceeded response limit";
constexpr std::uintmax_t kReceiptLimit = 65536;

constexpr std::array<std::pair<std::string_view, std::string_view (*)()>, 3> kScripts{{
    {"worker_refinement.py", worker_script},
    {"worker_refinement_contract.py", refinement_contract::worker_script},
    {"worker_refinement_assets.py", assets_script},
}};

bool is_string(const nlohmann::json& value, const char* key, std::string_view expected) {
    auto found = value.find(key);
    return found != value.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool is_true(const nlohmann::json& value, const char* key) {
    auto found = value.find(key);
    return found != value.end() && found->is_boolean() && found->get<bool>();
}

// The preparation receipt's own claims, as the worker answers them.
bool prepared_receipt(const nlohmann::json& value) {
    return value.is_object() && is_true(value, "ready") && is_string(value, "contract", refinement_contract::CONTRACT) &&
           is_string(value, "engine", ENGINE) && is_string(value, "model_sha256", refinement_assets::MODEL_SHA256) &&
           is_true(value, "native_close_completed");
}

// The first line of the worker's answer, at most kAnswerLimit bytes; an
// unterminated last line of 1 to kAnswerLimit bytes counts as the line.
Expected<std::string> read_answer(int fd) {
    std::string line;
    std::array<char, 4096> buffer;
    while (line.size() <= kAnswerLimit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
        }
        if (n == 0) break;
        line.append(buffer.data(), static_cast<std::size_t>(n));
        if (auto feed = line.find('\n'); feed != std::string::npos) {
            line.resize(feed + 1);
            break;
        }
    }
    if (line.empty() || line.size() > kAnswerLimit) return invalid(std::string(kStopped));
    return line;
}

}  // namespace

fs::path folder(const fs::path& root) { return root / FOLDER; }

fs::path python(const fs::path& root) { return folder(root) / "environment" / "bin" / "python"; }

std::string script_digest() {
    static const std::string digest = [] {
        std::string all;
        for (const auto& [name, text] : kScripts) all += text();
        all += refinement_engine::engine_lock();
        return utils::sha256_hex(all);
    }();
    return digest;
}

bool ready(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_regular_file(python(root), ec)) return false;
    auto text = utils::read_file_bytes(folder(root) / "ready.json", kReceiptLimit);
    if (!text) return false;
    auto receipt = nlohmann::json::parse(*text, nullptr, false);
    return prepared_receipt(receipt) && is_string(receipt, "build_profile", BUILD_PROFILE) &&
           is_string(receipt, "scripts_sha256", script_digest());
}

Expected<nlohmann::json> run(const fs::path& root, const std::optional<refinement_contract::Request>& request,
                             refinement_stop::Stop* stop) {
    const fs::path dir = folder(root);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    for (const auto& [name, text] : kScripts) {
        auto written = utils::write_bytes_atomic_blocking(dir / name, text(), std::nullopt);
        if (!written) return std::unexpected(EmbeddingError::io(written.error().to_string()));
    }
    if (stop && stop->stopped()) return invalid(std::string(kStopped));

    worker_process::Command command;
    command.program = python(root);
    command.arguments = {(dir / "worker_refinement.py").string(), "--asset-cache", "--cache", (dir / "weights").string()};
    if (request) {
        if (auto certificate = refinement_assets::cached(root)) {
            command.arguments.push_back("--verified-assets");
            command.arguments.push_back(std::move(*certificate));
        }
    } else {
        command.arguments.push_back("--prepare");
    }
    command.environment = {
        {"PYTHONUTF8", "1"}, {"PYTHONNOUSERSITE", "1"}, {"OMP_NUM_THREADS", "2"}, {"OPENBLAS_NUM_THREADS", "2"}};
    command.removed_environment = {"PYTHONPATH", "PYTHONHOME"};
    // Background work: the editor keeps the processor first.
    command.nice = 10;
    command.stderr_file = dir / "worker.log";
    auto spawned = worker_process::WorkerProcess::spawn(command);
    if (!spawned) return std::unexpected(EmbeddingError::io(spawned.error()));
    worker_process::WorkerProcess& worker = *spawned;
    refinement_stop::Running running(stop, *worker.pid());

    auto input = worker.take_stdin();
    if (!input) return invalid("Refinement stdin missing");
    if (request) {
        // Checked only now, as the worker's start is: a request that cannot
        // be encoded leaves the worker with nothing to read, and it is
        // killed with its group when `worker` goes.
        auto encoded = request->encoded();
        if (!encoded) return std::unexpected(encoded.error());
        *encoded += '\n';
        if (auto wrote = worker_process::write_all(input.get(), *encoded); !wrote) {
            return std::unexpected(EmbeddingError::io(wrote.error()));
        }
    }
    input.reset();

    auto output = worker.take_stdout();
    if (!output) return invalid("Refinement stdout missing");
    auto line = read_answer(output.get());
    if (!line) return std::unexpected(line.error());
    auto status = refinement_stop::wait(worker, running);
    if (!status) return std::unexpected(EmbeddingError::io(status.error()));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return invalid("Native refinement failed");

    auto envelope = nlohmann::json::parse(*line, nullptr, false);
    if (envelope.is_discarded()) return std::unexpected(EmbeddingError::json("malformed refinement answer"));
    if (envelope.is_object() && envelope.size() == 2 && envelope.contains("result") &&
        envelope.contains("verified_assets") && refinement_assets::remember(root, envelope["verified_assets"])) {
        return std::move(envelope["result"]);
    }
    refinement_assets::forget();
    return invalid("Invalid owned asset certificate envelope");
}

tavik::runtime::Task<Expected<nlohmann::json>> launch(fs::path root, std::optional<refinement_contract::Request> request,
                                                      std::shared_ptr<refinement_stop::Stop> stop) {
    auto work = [root = std::move(root), request = std::move(request), stop] { return run(root, request, stop.get()); };
    co_return co_await tavik::runtime::spawn_blocking(std::move(work));
}

tavik::runtime::Task<Expected<void>> prepare(fs::path root, std::shared_ptr<refinement_stop::Stop> stop) {
    auto result = co_await launch(root, std::nullopt, std::move(stop));
    if (!result) co_return std::unexpected(result.error());
    if (!prepared_receipt(*result)) co_return invalid("Unexpected native refinement preparation receipt");
    (*result)["build_profile"] = BUILD_PROFILE;
    (*result)["scripts_sha256"] = script_digest();
    std::string text;
    try {
        text = result->dump();
    } catch (const nlohmann::json::exception& failure) {
        co_return std::unexpected(EmbeddingError::json(failure.what()));
    }
    auto write = [path = folder(root) / "ready.json", text = std::move(text)] {
        return utils::write_bytes_atomic_blocking(path, text, std::nullopt);
    };
    auto written = co_await tavik::runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(EmbeddingError::io(written.error().to_string()));
    co_return Expected<void>{};
}

}  // namespace tavik::media_embeddings::refinement_process

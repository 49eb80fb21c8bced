#include "face_identity/runtime.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "media_embeddings/bootstrap.hpp"
#include "runtime/sync.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"
#include "utils/read_file.hpp"
#include "utils/utf8.hpp"

namespace fr = tavik::face_identity::runtime;

template <>
struct tavik::json::Codec<fr::ReferenceFace> : tavik::json::Record<fr::ReferenceFace, "ReferenceFace"> {
    static constexpr auto fields = std::tuple{
        field<"source">(&fr::ReferenceFace::source),
        field<"crop">(&fr::ReferenceFace::crop).with_default(),
    };
};

template <>
struct tavik::json::Codec<fr::Scores> : tavik::json::Record<fr::Scores, "Scores"> {
    static constexpr auto fields = std::tuple{
        field<"reference_faces">(&fr::Scores::reference_faces),
        field<"references">(&fr::Scores::references).with_default(),
        field<"frames">(&fr::Scores::frames),
    };
};

namespace tavik::face_identity::runtime {

namespace fs = std::filesystem;
namespace wp = media_embeddings::worker_process;

namespace {

constexpr std::uintmax_t kReceiptLimit = 65536;

// One start at a time on the face runtime: see the header.
tavik::runtime::AsyncMutex& FACE_WORK() {
    static tavik::runtime::AsyncMutex* const lock = new tavik::runtime::AsyncMutex();
    return *lock;
}

struct Ran {
    std::string out;
    int status = -1;
    bool timed_out = false;
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Runs the worker to its end within `limit`, feeding it `input` and
// collecting its standard output. Past the limit its group is killed.
Expected<Ran> run_worker(const wp::Command& command, const std::optional<std::string>& input,
                         std::chrono::milliseconds limit) {
    auto spawned = wp::WorkerProcess::spawn(command);
    if (!spawned) return std::unexpected(FaceIdentityError::io(spawned.error()));
    auto stdin_pipe = spawned->take_stdin();
    if (!stdin_pipe) return std::unexpected(FaceIdentityError::worker("worker stdin missing"));
    if (input) {
        if (auto wrote = wp::write_all(stdin_pipe.get(), *input); !wrote) {
            return std::unexpected(FaceIdentityError::io(wrote.error()));
        }
    }
    stdin_pipe.reset();
    auto out = spawned->take_stdout();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Ran ran;
    std::array<char, 65536> buffer;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ran.timed_out = true;
            return ran;  // the process and its group go with `spawned`
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{out.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FaceIdentityError::io(last_error()));
        }
        if (ready == 0) continue;
        const ssize_t n = ::read(out.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FaceIdentityError::io(last_error()));
        }
        if (n == 0) break;
        ran.out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    for (;;) {
        auto exited = spawned->try_wait();
        if (!exited) return std::unexpected(FaceIdentityError::io(exited.error()));
        if (*exited) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ran.timed_out = true;
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ran.status = spawned->status().value_or(-1);
    return ran;
}

bool exited_cleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool file_of_size(const fs::path& path, std::uint64_t bytes) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size == bytes;
}

tavik::runtime::Task<Expected<void>> prepare_locked(fs::path folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return std::unexpected(FaceIdentityError::io(ec));
    auto uv = co_await media_embeddings::bootstrap::install(folder);
    if (!uv) co_return std::unexpected(FaceIdentityError::setup(uv.error().display()));
    auto work = [uv = *uv, folder]() -> Expected<Ran> {
        auto command = worker(uv, folder, false, true);
        if (!command) return std::unexpected(command.error());
        return run_worker(*command, std::nullopt, limits().prepare);
    };
    auto ran = co_await tavik::runtime::spawn_blocking(std::move(work));
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->timed_out) co_return std::unexpected(FaceIdentityError::setup("Preparing the face check timed out"));
    auto answer = last_json_line(ran->out);
    if (!answer) co_return std::unexpected(answer.error());
    const auto ready_value = answer->is_object() ? answer->find("ready") : answer->end();
    if (!exited_cleanly(ran->status) || !answer->is_object() || ready_value == answer->end() ||
        !ready_value->is_boolean() || !ready_value->get<bool>()) {
        co_return std::unexpected(
            FaceIdentityError::setup("Preparing the face check failed; log: " + (folder / "worker.log").string()));
    }
    nlohmann::json receipt = {{"ready", true}, {"scripts_sha256", script_digest()}, {"weights", nullptr}};
    if (auto weights = answer->find("weights"); weights != answer->end()) receipt["weights"] = *weights;
    auto write = [path = folder / "ready.json", text = receipt.dump()] {
        return utils::write_bytes_atomic_blocking(path, text, std::nullopt);
    };
    auto written = co_await tavik::runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(FaceIdentityError::io(written.error().to_string()));
    co_return Expected<void>{};
}

}  // namespace

Limits& limits() {
    static Limits values;
    return values;
}

std::string script_digest() {
    static const std::string digest = utils::sha256_hex(std::string(worker_script()) + std::string(worker_lock()));
    return digest;
}

bool weights_present(const fs::path& folder) {
    return file_of_size(folder / "weights" / "yunet.onnx", kDetectorBytes) &&
           file_of_size(folder / "weights" / "glintr100.onnx", kRecognizerBytes);
}

bool ready(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(media_embeddings::bootstrap::executable(folder), ec)) return false;
    auto text = utils::read_file_bytes(folder / "ready.json", kReceiptLimit);
    if (!text) return false;
    auto receipt = nlohmann::json::parse(*text, nullptr, false);
    if (!receipt.is_object()) return false;
    auto flag = receipt.find("ready");
    auto digest = receipt.find("scripts_sha256");
    return flag != receipt.end() && flag->is_boolean() && flag->get<bool>() && digest != receipt.end() &&
           digest->is_string() && digest->get_ref<const std::string&>() == script_digest();
}

bool usable(const fs::path& folder) {
    if (ready(folder)) return true;
    std::error_code ec;
    return fs::is_regular_file(media_embeddings::bootstrap::executable(folder), ec) && weights_present(folder);
}

Expected<nlohmann::json> last_json_line(std::string_view bytes) {
    const std::string text = utils::lossy_utf8(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t start = rest.find_last_of('\n', rest.size() - 1);
        std::string_view line;
        if (start == std::string_view::npos) {
            line = rest;
            rest = {};
        } else {
            line = rest.substr(start + 1);
            rest = rest.substr(0, start);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) continue;
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded()) return std::unexpected(FaceIdentityError::json("malformed worker answer"));
        return value;
    }
    return std::unexpected(FaceIdentityError::worker("The face check answered nothing"));
}

Expected<wp::Command> worker(const fs::path& uv, const fs::path& folder, bool offline, bool prepare) {
    for (const auto& [name, text] : {std::pair{"worker_face.py", worker_script()}, std::pair{"worker_face.py.lock", worker_lock()}}) {
        auto written = utils::write_bytes_atomic_blocking(folder / name, text, std::nullopt);
        if (!written) return std::unexpected(FaceIdentityError::io(written.error().to_string()));
    }
    const int log = ::open((folder / "worker.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log < 0) return std::unexpected(FaceIdentityError::io(last_error()));
    ::close(log);
    wp::Command command;
    command.program = uv;
    command.arguments = {"--no-config", "run", "--managed-python", "--python", "3.12", "--locked", "--no-project"};
    if (offline) command.arguments.push_back("--offline");
    command.arguments.insert(command.arguments.end(),
                             {"--script", (folder / "worker_face.py").string(), "--cache", (folder / "weights").string()});
    if (prepare) command.arguments.push_back("--prepare");
    command.working_directory = folder;
    command.environment = {{"UV_CACHE_DIR", (folder / "uv-cache").string()},
                           {"UV_PYTHON_INSTALL_DIR", (folder / "python").string()},
                           {"OMP_NUM_THREADS", "2"},
                           {"PYTHONUTF8", "1"}};
    command.stderr_file = folder / "worker.log";
    return command;
}

tavik::runtime::Task<Expected<void>> prepare(fs::path folder) {
    auto guard = co_await FACE_WORK().lock();
    auto prepared = co_await prepare_locked(std::move(folder));
    co_return prepared;
}

tavik::runtime::Task<Expected<Scores>> score(fs::path folder, std::vector<std::string> references,
                                             std::vector<std::string> frames, fs::path crops) {
    auto guard = co_await FACE_WORK().lock();
    auto is_ready = [folder] { return std::pair{ready(folder), weights_present(folder)}; };
    const auto [prepared, weights] = co_await tavik::runtime::spawn_blocking(std::move(is_ready));
    if (!prepared) {
        if (!weights) co_return std::unexpected(FaceIdentityError::not_prepared());
        // A receipt made stale by a new build is renewed first.
        auto renewed = co_await prepare_locked(folder);
        if (!renewed) co_return std::unexpected(renewed.error());
    }
    nlohmann::json request = {{"frames", std::move(frames)}, {"references", std::move(references)}};
    auto work = [folder, crops, line = request.dump() + "\n"]() -> Expected<Ran> {
        auto command = worker(media_embeddings::bootstrap::executable(folder), folder, true, false);
        if (!command) return std::unexpected(command.error());
        command->arguments.push_back("--crops");
        command->arguments.push_back(crops.string());
        return run_worker(*command, line, limits().score);
    };
    auto ran = co_await tavik::runtime::spawn_blocking(std::move(work));
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->timed_out) co_return std::unexpected(FaceIdentityError::worker("The face check timed out"));
    if (!exited_cleanly(ran->status)) {
        co_return std::unexpected(FaceIdentityError::worker("The face check failed; log: " + (folder / "worker.log").string()));
    }
    auto answer = last_json_line(ran->out);
    if (!answer) co_return std::unexpected(answer.error());
    auto scores = json::from_text<Scores>(answer->dump());
    if (!scores) co_return std::unexpected(FaceIdentityError::json(scores.error().to_string()));
    co_return std::move(*scores);
}

}  // namespace tavik::face_identity::runtime

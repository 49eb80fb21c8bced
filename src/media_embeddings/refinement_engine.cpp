#include "media_embeddings/refinement_engine.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "media_embeddings/refinement_stop.hpp"
#include "media_embeddings/worker_process.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"
#include "utils/read_file.hpp"
#include "utils/url.hpp"

namespace re = tavik::media_embeddings::refinement_engine;

template <>
struct tavik::json::Codec<re::Wheel> : tavik::json::Record<re::Wheel, "Wheel", tavik::json::strict> {
    using T = re::Wheel;
    static constexpr auto fields = std::tuple{
        field<"filename">(&T::filename),
        field<"bytes">(&T::bytes),
        field<"sha256">(&T::sha256),
    };
};

template <>
struct tavik::json::Codec<re::Manifest> : tavik::json::Record<re::Manifest, "Manifest", tavik::json::strict> {
    using T = re::Manifest;
    static constexpr auto fields = std::tuple{
        field<"engine">(&T::engine),
        field<"source_sha256">(&T::source_sha256),
        field<"build_profile">(&T::build_profile),
        field<"platform">(&T::platform),
        field<"cpu_only">(&T::cpu_only),
        field<"video_decoder">(&T::video_decoder),
        field<"subprocess">(&T::subprocess),
        field<"files">(&T::files),
    };
};

namespace tavik::media_embeddings::refinement_engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineWheel = "llama_cpp_python-0.3.36-";
constexpr std::array<std::string_view, 6> kAllowedPrefixes{
    kEngineWheel, "numpy-2.5.3-", "diskcache-5.6.3-", "typing_extensions-4.15.0-", "jinja2-3.1.6-", "markupsafe-3.0.4-"};

bool wheel_name(std::string_view name) {
    if (name.size() < 4 || !name.ends_with(".whl")) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool hex64(std::string_view digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) { return utils::hex_digit_value(c) >= 0; });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Expected<std::string> file_sha256(const fs::path& path, std::uint64_t expected_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
    worker_process::Fd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != expected_bytes) {
        return invalid("Bundled wheel size mismatch");
    }
    utils::Sha256 hasher;
    std::vector<char> block(65536);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    // A file that grew or shrank while it was read is not the one measured.
    if (total != expected_bytes) return invalid("Bundled wheel size mismatch");
    return utils::hex(hasher.finish());
}

}  // namespace

Expected<std::string> requirements(const fs::path& engine_folder) {
    auto text = utils::read_file_bytes(engine_folder / "manifest.json", kManifestLimit);
    if (!text) {
        if (text.error().kind() == utils::ReadFileError::Kind::TooLarge) return invalid("Engine manifest exceeds limit");
        return std::unexpected(EmbeddingError::io(text.error().to_string()));
    }
    auto read = json::from_text<Manifest>(*text);
    if (!read) return std::unexpected(EmbeddingError::json(read.error().to_string()));
    const Manifest& manifest = *read;
    if (manifest.engine != refinement_process::ENGINE || manifest.source_sha256 != SOURCE_SHA256 ||
        manifest.build_profile != refinement_process::BUILD_PROFILE || manifest.platform != PLATFORM ||
        !manifest.cpu_only || manifest.video_decoder || manifest.subprocess || manifest.files.empty() ||
        manifest.files.size() > kMaxWheels) {
        return invalid("Unsupported bundled refinement engine");
    }
    std::string lines;
    std::uint64_t total = 0;
    std::vector<std::string_view> seen;
    std::size_t engine_wheels = 0;
    for (const Wheel& wheel : manifest.files) {
        if (!wheel_name(wheel.filename) || std::find(seen.begin(), seen.end(), wheel.filename) != seen.end() ||
            wheel.bytes == 0 || !hex64(wheel.sha256)) {
            return invalid("Invalid bundled refinement wheel");
        }
        seen.push_back(wheel.filename);
        const std::string lower = ascii_lower(wheel.filename);
        if (std::none_of(kAllowedPrefixes.begin(), kAllowedPrefixes.end(),
                         [&](std::string_view prefix) { return lower.starts_with(prefix); })) {
            return invalid("Unexpected bundled engine dependency");
        }
        if (total > UINT64_MAX - wheel.bytes) return invalid("Wheelhouse size overflow");
        total += wheel.bytes;
        if (total > kWheelhouseLimit) return invalid("Bundled wheelhouse exceeds budget");
        const fs::path path = engine_folder / wheel.filename;
        auto digest = file_sha256(path, wheel.bytes);
        if (!digest) return std::unexpected(digest.error());
        if (*digest != wheel.sha256) return invalid("Bundled engine checksum mismatch");
        std::error_code ec;
        auto url = utils::file_url_from_path(fs::absolute(path, ec));
        if (ec || !url) return invalid("Invalid wheelhouse location");
        lines += url->href() + " --hash=sha256:" + wheel.sha256 + "\n";
        if (wheel.filename.starts_with(kEngineWheel)) ++engine_wheels;
    }
    if (engine_wheels != 1) return invalid("Pinned engine wheel missing");
    return lines;
}

namespace {

Expected<void> run_blocking(const fs::path& root, const std::vector<std::string>& args, refinement_stop::Stop* stop) {
    if (stop && stop->stopped()) return invalid("Offline refinement engine installation failed");
    const fs::path log = refinement_process::folder(root) / "engine-install.log";
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
    ::close(log_fd);
    worker_process::Command command;
    command.program = bootstrap::executable(root);
    command.arguments = {"--no-config"};
    command.arguments.insert(command.arguments.end(), args.begin(), args.end());
    command.environment = {{"UV_CACHE_DIR", (root / "uv-cache").string()},
                           {"UV_PYTHON_INSTALL_DIR", (root / "python").string()},
                           {"PYTHONUTF8", "1"}};
    command.removed_environment = {"PYTHONPATH", "PYTHONHOME"};
    command.nice = 10;
    command.pipe_stdout = false;
    command.stdout_to_stderr_file = true;
    command.stderr_file = log;
    // Standard input: an empty pipe, closed at once, in place of the null
    // device, so uv never reads the application's own input.
    auto spawned = worker_process::WorkerProcess::spawn(command);
    if (!spawned) return std::unexpected(EmbeddingError::io(spawned.error()));
    refinement_stop::Running running(stop, *spawned->pid());
    spawned->take_stdin().reset();
    auto exited = refinement_stop::wait(*spawned, running);
    if (!exited) return std::unexpected(EmbeddingError::io(exited.error()));
    if (!WIFEXITED(*exited) || WEXITSTATUS(*exited) != 0) {
        return invalid("Offline refinement engine installation failed");
    }
    return {};
}

}  // namespace

tavik::runtime::Task<Expected<void>> run(fs::path root, std::vector<std::string> args,
                                         std::shared_ptr<refinement_stop::Stop> stop) {
    auto work = [root = std::move(root), args = std::move(args), stop] { return run_blocking(root, args, stop.get()); };
    co_return co_await tavik::runtime::spawn_blocking(std::move(work));
}

tavik::runtime::Task<Expected<void>> install(fs::path root, fs::path engine_folder,
                                             std::shared_ptr<refinement_stop::Stop> stop) {
    auto work = [engine_folder = std::move(engine_folder)] { return requirements(engine_folder); };
    auto text = co_await tavik::runtime::spawn_blocking(std::move(work));
    if (!text) co_return std::unexpected(text.error());
    const fs::path dir = refinement_process::folder(root);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) co_return std::unexpected(EmbeddingError::io(ec));
    const fs::path environment = dir / "environment";
    // Named locals: GCC 12 mishandles braced temporaries across co_await.
    std::vector<std::string> venv_args{"venv", "--managed-python", "--python", "3.12", "--offline", "--clear",
                                       environment.string()};
    auto venv = co_await run(root, std::move(venv_args), stop);
    if (!venv) co_return std::unexpected(venv.error());
    auto write = [path = dir / "engine-requirements.txt", text = std::move(*text)] {
        return utils::write_bytes_atomic_blocking(path, text, std::nullopt);
    };
    auto written = co_await tavik::runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(EmbeddingError::io(written.error().to_string()));
    std::vector<std::string> pip_args{"pip",         "install",     "--python", refinement_process::python(root).string(),
                                      "--offline",   "--no-index",  "--no-build", "--no-deps",
                                      "--require-hashes", "-r",    (dir / "engine-requirements.txt").string()};
    auto pip = co_await run(root, std::move(pip_args), stop);
    co_return pip;
}

}  // namespace tavik::media_embeddings::refinement_engine

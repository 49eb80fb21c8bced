#include "media_embeddings/bootstrap.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "media_embeddings/worker_process.hpp"
#include "utils/http_download.hpp"
#include "utils/uuid.hpp"

#ifndef TAVIK_UV_ARCHIVE_SHA256
// Filled by the release step with the published digest of the asset below.
#define TAVIK_UV_ARCHIVE_SHA256 ""
#endif
#ifndef TAVIK_UV_RELEASE_BASE
#define TAVIK_UV_RELEASE_BASE "https://github.com"
#endif

namespace tavik::media_embeddings::bootstrap {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveSuffix = ".tar.gz";

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool lower_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// /usr/bin/tar -xzf archive -C into, for at most 60 seconds.
Expected<void> extract(const fs::path& archive, const fs::path& into) {
    worker_process::Command command;
    command.program = "/usr/bin/tar";
    command.arguments = {"-xzf", archive.string(), "-C", into.string()};
    command.pipe_stdin = false;
    command.stderr_file = "/dev/null";
    auto child = worker_process::WorkerProcess::spawn(command);
    if (!child) return std::unexpected(EmbeddingError::io(child.error()));
    // Its output is drained so that a chatty tar never blocks on the pipe.
    auto output = worker_process::LineReader(child->take_stdout());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto line = output.read_line(1 << 16, deadline);
        if (line || line.error().failure == worker_process::LineReader::Failure::TooLong) continue;
        if (line.error().failure == worker_process::LineReader::Failure::TimedOut) {
            (void)child->kill();
            return invalid("Local runtime extraction timed out");
        }
        break;
    }
    for (;;) {
        auto exited = child->try_wait();
        if (!exited) return std::unexpected(EmbeddingError::io(exited.error()));
        if (*exited) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child->kill();
            return invalid("Local runtime extraction timed out");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int status = child->status().value_or(-1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return invalid("Local runtime extraction failed");
    return {};
}

Expected<fs::path> place(const fs::path& root, const fs::path& staging, const Release& release) {
    const std::string folder(release.archive_name.substr(0, release.archive_name.size() - kArchiveSuffix.size()));
    const fs::path extracted = staging / folder / "uv";
    const fs::path target = executable(root);
    if (!target.has_parent_path()) return invalid("Invalid runtime directory");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    // A concurrent installation may have put one there: the last rename wins,
    // and each is a complete executable.
    fs::rename(extracted, target, ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    return target;
}

}  // namespace

Release pinned_release() {
    return Release{TAVIK_UV_RELEASE_BASE, "uv-x86_64-unknown-linux-gnu.tar.gz", TAVIK_UV_ARCHIVE_SHA256};
}

fs::path executable(const fs::path& root) { return root / ("uv-" + std::string(kVersion)) / "uv"; }

tavik::runtime::Task<Expected<fs::path>> install(fs::path root) {
    Release release = pinned_release();
    co_return co_await install_from(std::move(root), std::move(release));
}

tavik::runtime::Task<Expected<fs::path>> install_from(fs::path root, Release release) {
    if (is_regular(executable(root))) co_return executable(root);
    if (!release.archive_name.ends_with(kArchiveSuffix) ||
        release.archive_name.find('/') != std::string::npos) {
        co_return invalid("Invalid runtime directory");
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) co_return std::unexpected(EmbeddingError::io(ec));
    const fs::path staging = root / ("uv-install-" + utils::Uuid::v4().to_string());
    // Private from the first moment: nobody else may swap the archive
    // between its check and its extraction.
    if (::mkdir(staging.c_str(), 0700) != 0) {
        co_return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
    }
    const fs::path archive = staging / release.archive_name;
    const std::string url =
        release.base_url + "/astral-sh/uv/releases/download/" + std::string(kVersion) + "/" + release.archive_name;
    auto fetched = co_await utils::fetch_with_digest(url, archive, std::chrono::seconds(180), {});
    Expected<fs::path> outcome = [&]() -> Expected<fs::path> {
        if (!fetched) return std::unexpected(EmbeddingError::download(fetched.error()));
        // An unset or malformed pin never matches.
        if (!lower_hex_digest(release.sha256) || fetched->sha256_hex != release.sha256) {
            return invalid("Local runtime checksum mismatch");
        }
        return {};
    }();
    if (outcome) {
        auto work = [archive, staging, root, release]() -> Expected<fs::path> {
            if (auto extracted = extract(archive, staging); !extracted) return std::unexpected(extracted.error());
            return place(root, staging, release);
        };
        outcome = co_await tavik::runtime::spawn_blocking(std::move(work));
    }
    fs::remove_all(staging, ec);
    co_return outcome;
}

}  // namespace tavik::media_embeddings::bootstrap
